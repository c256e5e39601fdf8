/* Driver setup library: a ConfigDSN for ODBC drivers that ship none.
 *
 * The ODBC installer loads this library through the driver's Setup entry and
 * calls ConfigDSN to add or remove one of the driver's data sources. The
 * attribute list is NUL-separated keyword=value pairs ending in an empty one;
 * its DSN pair names the data source. Adding writes the data source under
 * that name, with a Driver= line that names the driver being configured and
 * every other pair below it, replacing whatever stood under that name
 * before; removing takes it away.
 *
 * The pairs come from outside and end up in an ini file, so the whole list is
 * checked before anything is written: a pair that would replace the Driver=
 * line, whose text would start a new line or section, or whose line is longer
 * than the installer's reader takes in one piece, refuses the request and
 * leaves the configuration as it was. Removing checks the same list in the
 * same way, so that a list that could not be added cannot be removed either.
 * An addition over an existing data source of that name replaces it whole,
 * in its place, in one commit: a failed one leaves the old data source.
 *
 * The data source name and the keywords are taken with their outer blanks
 * trimmed, as unixODBC's reader trims them: the installer looks names up as
 * given but reads the file back trimmed, so an untrimmed name would be
 * written under one name and looked for under another.
 *
 * On Linux the library writes odbc.ini itself, one locked read and one
 * all-or-nothing commit per request (DataSourceFile.c), and calls nothing of
 * unixODBC's that takes its configuration lock (UnixOdbc.c). As a 32-bit
 * Windows DLL, against odbccp32, whose few declarations are made here, it
 * goes through the installer's own profile functions into the registry. */

#if defined(_WIN32)

typedef int BOOL;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef short RETCODE;
typedef const char* LPCSTR;
typedef struct HWND__* HWND;
#define TRUE 1
#define FALSE 0
#define INSTAPI __stdcall
#define SETUP_EXPORT /* exported undecorated through plenksetup.def */

#define ODBC_ADD_DSN 1
#define ODBC_CONFIG_DSN 2
#define ODBC_REMOVE_DSN 3
#define ODBC_ADD_SYS_DSN 4
#define ODBC_REMOVE_SYS_DSN 6

#define ODBC_ERROR_GENERAL_ERR 1
#define ODBC_ERROR_INVALID_NAME 7
#define ODBC_ERROR_INVALID_REQUEST_TYPE 5
#define ODBC_ERROR_INVALID_KEYWORD_VALUE 8
#define ODBC_ERROR_INVALID_DSN 9
#define ODBC_ERROR_REQUEST_FAILED 11
#define ODBC_ERROR_CREATE_DSN_FAILED 18
#define ODBC_ERROR_REMOVE_DSN_FAILED 20

__declspec(dllimport) BOOL INSTAPI SQLWriteDSNToIni(LPCSTR dsn, LPCSTR driver);
__declspec(dllimport) BOOL INSTAPI SQLRemoveDSNFromIni(LPCSTR dsn);
__declspec(dllimport) BOOL INSTAPI SQLWritePrivateProfileString(LPCSTR section, LPCSTR entry,
                                                                LPCSTR value, LPCSTR fileName);
__declspec(dllimport) RETCODE INSTAPI SQLPostInstallerError(DWORD errorCode, LPCSTR message);

#else

#include <odbcinst.h>
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define SETUP_EXPORT __attribute__((visibility("default")))

#include "tools/setup/DataSourceFile.h"
#include "tools/setup/UnixOdbc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* unixODBC's reader takes a line of at most this many bytes, its newline not
 * counted; the rest of a longer one is read as a line of its own, where it may
 * open a section or set a keyword. (Its writer also cuts values at 1000.) */
#define INI_LINE_CAPACITY 999

#endif

#include <stddef.h>

#if defined(_WIN32)
/* The file that holds the data sources, as the profile functions name it. */
static const char DataSourceFile[] = "ODBC.INI";
#endif

static const char MessageNoDataSourceName[] = "The attribute list has no DSN=name pair.";
static const char MessageInvalidDataSourceName[] =
    "The data source name is empty, longer than 32 bytes, or contains a line break or one of []{}(),;?*=!@\\.";
static const char MessageDataSourceListName[] =
    "The data source name is that of the installer's list of data sources, ODBC Data Sources.";
static const char MessageTwoDataSourceNames[] = "The attribute list has more than one DSN pair.";
static const char MessageNotAPair[] = "An attribute is not a keyword=value pair.";
static const char MessageInvalidKeyword[] =
    "An attribute keyword is empty, too long, starts with ';' or '#', or contains a line break, '[' or ']'.";
static const char MessageInvalidValue[] = "An attribute value contains a line break.";
static const char MessageLineTooLong[] =
    "An attribute is too long: the installer reads keyword=value back whole only up to 999 bytes.";
static const char MessageDriverNameTooLong[] =
    "The driver's name is too long for the data source's Driver= line: the installer reads it back whole only up "
    "to 999 bytes.";
static const char MessageDriverKeyword[] =
    "The attribute list may not set the data source's Driver; it is the driver being configured.";
static const char MessageInvalidRequest[] = "Only adding and removing a data source is supported.";
#if defined(_WIN32)
static const char MessageCreateFailed[] = "The data source could not be registered.";
static const char MessageWriteFailed[] = "An attribute of the data source could not be written.";
static const char MessageRemoveFailed[] = "The data source could not be removed.";
#else
static const char MessageNoDataSourceFile[] = "The installer names no data source file for the request.";
static const char MessageOutOfMemory[] = "There was no memory for the data source's text.";
#endif

/* The longest keyword written, without its terminator. */
#define KEYWORD_CAPACITY 255

/* The installer's own limit on a data source name (SQL_MAX_DSN_LENGTH), which
 * its SQLValidDSN applies when the name is registered. */
#define NAME_CAPACITY 32

/* Bytes of a data source name that the installer refuses to register, and
 * line breaks. */
static const char DataSourceListName[] = "ODBC Data Sources";
static const char NameForbidden[] = "[]{}(),;?*=!@\\\r\n";

/* One keyword=value pair of the list, pointing into it. */
typedef struct {
    const char* keyword;
    size_t keywordLength;
    const char* value;
    size_t valueLength;
} Pair;

static char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

static int EqualsNoCase(const char* text, size_t length, const char* word)
{
    size_t i;
    for (i = 0; i < length; ++i) {
        if (word[i] == '\0' || LowerAscii(text[i]) != LowerAscii(word[i]))
            return 0;
    }
    return word[i] == '\0';
}

static int KeywordIs(const Pair* pair, const char* name)
{
    return EqualsNoCase(pair->keyword, pair->keywordLength, name);
}

static int ContainsAny(const char* text, size_t length, const char* forbidden)
{
    size_t i;
    const char* f;
    for (i = 0; i < length; ++i) {
        for (f = forbidden; *f != '\0'; ++f) {
            if (text[i] == *f)
                return 1;
        }
    }
    return 0;
}

/* The blanks that unixODBC's reader trims around a section name, a keyword
 * and a value (as measured: space, tab, vertical tab, form feed; line breaks
 * are refused everywhere). */
static int IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

static void Trim(const char** text, size_t* length)
{
    while (*length > 0 && IsBlank(**text)) {
        ++*text;
        --*length;
    }
    while (*length > 0 && IsBlank((*text)[*length - 1]))
        --*length;
}

/* Splits an element at its first '=': a password may hold '=' of its own.
 * The keyword is trimmed; the value is kept as given. */
static int SplitPair(const char* element, Pair* pair)
{
    const char* equals = element;
    while (*equals != '\0' && *equals != '=')
        ++equals;
    if (*equals != '=')
        return 0;
    pair->keyword = element;
    pair->keywordLength = (size_t)(equals - element);
    Trim(&pair->keyword, &pair->keywordLength);
    pair->value = equals + 1;
    pair->valueLength = 0;
    while (pair->value[pair->valueLength] != '\0')
        ++pair->valueLength;
    return 1;
}

static const char* NextElement(const char* element)
{
    while (*element != '\0')
        ++element;
    return element + 1;
}

/* Keywords under which the driver manager reads the library it loads for a
 * data source. Only the installer's own Driver= line may name it. */
static int NamesDriverLibrary(const Pair* pair)
{
    return KeywordIs(pair, "Driver") || KeywordIs(pair, "Driver64");
}

static size_t LengthOf(const char* text)
{
    size_t length = 0;
    if (text != NULL) {
        while (text[length] != '\0')
            ++length;
    }
    return length;
}

/* Whether a line of this length is read back as one line. The registry that
 * holds data sources on Windows has no lines, so no such limit. */
static int FitsOneLine(size_t length)
{
#if defined(_WIN32)
    (void)length;
    return 1;
#else
    return length <= INI_LINE_CAPACITY;
#endif
}

/* Checks the request and finds the data source name. Returns the message of
 * the first fault, or NULL when the request may be carried out; name then
 * holds the DSN value, trimmed. */
static const char* CheckRequest(const char* driver, const char* attributes, char name[NAME_CAPACITY + 1],
                                DWORD* errorCode)
{
    static const char DriverLinePrefix[] = "Driver=";
    const char* element;
    Pair pair;
    int named = 0;
    size_t i;

    *errorCode = ODBC_ERROR_INVALID_KEYWORD_VALUE;
    if (attributes == NULL) {
        *errorCode = ODBC_ERROR_INVALID_DSN;
        return MessageNoDataSourceName;
    }
    for (element = attributes; *element != '\0'; element = NextElement(element)) {
        if (!SplitPair(element, &pair))
            return MessageNotAPair;
        if (pair.keywordLength == 0 || pair.keywordLength > KEYWORD_CAPACITY
            || ContainsAny(pair.keyword, pair.keywordLength, "\r\n[]")
            || pair.keyword[0] == ';' || pair.keyword[0] == '#')
            return MessageInvalidKeyword;
        if (ContainsAny(pair.value, pair.valueLength, "\r\n"))
            return MessageInvalidValue;
        if (NamesDriverLibrary(&pair))
            return MessageDriverKeyword;
        if (KeywordIs(&pair, "DSN")) {
            if (named)
                return MessageTwoDataSourceNames;
            /* Checked as the installer checks a name it registers, so that a
             * removal refuses whatever the addition after it would refuse. */
            Trim(&pair.value, &pair.valueLength);
            if (pair.valueLength == 0 || pair.valueLength > NAME_CAPACITY
                || ContainsAny(pair.value, pair.valueLength, NameForbidden)) {
                *errorCode = ODBC_ERROR_INVALID_DSN;
                return MessageInvalidDataSourceName;
            }
            /* The installer keeps its list under this name: a data source
             * written there would vanish from the list, and removing it
             * would remove the list. */
            if (EqualsNoCase(pair.value, pair.valueLength, DataSourceListName)) {
                *errorCode = ODBC_ERROR_INVALID_DSN;
                return MessageDataSourceListName;
            }
            for (i = 0; i < pair.valueLength; ++i)
                name[i] = pair.value[i];
            name[pair.valueLength] = '\0';
            named = 1;
        } else if (!FitsOneLine(pair.keywordLength + 1 + pair.valueLength)) {
            return MessageLineTooLong;
        }
    }
    if (!named) {
        *errorCode = ODBC_ERROR_INVALID_DSN;
        return MessageNoDataSourceName;
    }
    /* The [name] header is far below the line limit at 32 bytes of name. */
    if (!FitsOneLine(sizeof DriverLinePrefix - 1 + LengthOf(driver))) {
        *errorCode = ODBC_ERROR_INVALID_NAME;
        return MessageDriverNameTooLong;
    }
    return NULL;
}

static BOOL Refuse(DWORD errorCode, const char* message)
{
    SQLPostInstallerError(errorCode, message);
    return FALSE;
}

#if defined(_WIN32)

/* Writes the pairs as keyword and value. The trimmed keyword is cut out of
 * the list into a buffer of its own; the value already ends where its element
 * does. */
static BOOL WritePairs(const char* attributes, const char* name)
{
    char keyword[KEYWORD_CAPACITY + 1];
    const char* element;
    Pair pair;
    size_t i;

    for (element = attributes; *element != '\0'; element = NextElement(element)) {
        /* Every element was checked to be a pair before anything is written. */
        if (!SplitPair(element, &pair) || KeywordIs(&pair, "DSN"))
            continue;
        for (i = 0; i < pair.keywordLength; ++i)
            keyword[i] = pair.keyword[i];
        keyword[pair.keywordLength] = '\0';
        if (!SQLWritePrivateProfileString(name, keyword, pair.value, DataSourceFile))
            return FALSE;
    }
    return TRUE;
}

static BOOL AddDataSource(WORD request, const char* name, const char* driver, const char* attributes)
{
    (void)request;
    /* Start from an empty key so that no value of the old one survives. */
    SQLRemoveDSNFromIni(name);
    if (!SQLWriteDSNToIni(name, driver)) {
        /* It may have made the key, or the list's entry, before it failed. */
        SQLRemoveDSNFromIni(name);
        return Refuse(ODBC_ERROR_CREATE_DSN_FAILED, MessageCreateFailed);
    }
    if (!WritePairs(attributes, name)) {
        /* A half-written data source would connect with the wrong settings. */
        SQLRemoveDSNFromIni(name);
        return Refuse(ODBC_ERROR_REQUEST_FAILED, MessageWriteFailed);
    }
    return TRUE;
}

static BOOL RemoveDataSource(WORD request, const char* name)
{
    (void)request;
    if (!SQLRemoveDSNFromIni(name))
        return Refuse(ODBC_ERROR_REMOVE_DSN_FAILED, MessageRemoveFailed);
    return TRUE;
}

#else

/* The keywords under which a connector takes the password. */
static int NamesPassword(const Pair* pair)
{
    return KeywordIs(pair, "PWD") || KeywordIs(pair, "PASSWORD");
}

static int SameKeyword(const Pair* one, const Pair* other)
{
    size_t i;
    if (one->keywordLength != other->keywordLength)
        return 0;
    for (i = 0; i < one->keywordLength; ++i) {
        if (LowerAscii(one->keyword[i]) != LowerAscii(other->keyword[i]))
            return 0;
    }
    return 1;
}

/* The data source's section as unixODBC writes one: [name], Driver=<driver>,
 * each pair as keyword=value in the order sent, keyword and value trimmed, a
 * keyword sent twice (in any case) once, in its first place, with its last
 * value; then a blank line. `holdsPassword`: whether a password's value
 * written there is not empty. NULL when memory ran out; free it. */
static char* SectionText(const char* name, const char* driver, const char* attributes, size_t* length,
                         int* holdsPassword)
{
    static const char DriverLinePrefix[] = "Driver=";
    const char* element;
    const char* later;
    Pair pair;
    Pair last;
    size_t capacity = LengthOf(name) + LengthOf(driver) + sizeof DriverLinePrefix + 8;
    char* text;
    size_t at = 0;

    for (element = attributes; *element != '\0'; element = NextElement(element))
        capacity += LengthOf(element) + 1;
    text = malloc(capacity);
    if (text == NULL)
        return NULL;
    at += (size_t)snprintf(text + at, capacity - at, "[%s]\n%s%s\n", name, DriverLinePrefix, driver != NULL ? driver : "");
    for (element = attributes; *element != '\0'; element = NextElement(element)) {
        const char* earlier;
        int first = 1;
        /* Every element was checked to be a pair before anything is written. */
        if (!SplitPair(element, &pair) || KeywordIs(&pair, "DSN"))
            continue;
        for (earlier = attributes; earlier != element && first; earlier = NextElement(earlier)) {
            Pair other;
            first = !(SplitPair(earlier, &other) && SameKeyword(&other, &pair));
        }
        if (!first)
            continue;
        last = pair;
        for (later = NextElement(element); *later != '\0'; later = NextElement(later)) {
            Pair other;
            if (SplitPair(later, &other) && SameKeyword(&other, &pair))
                last = other;
        }
        Trim(&last.value, &last.valueLength);
        if (last.valueLength > 0 && NamesPassword(&pair))
            *holdsPassword = 1;
        memcpy(text + at, pair.keyword, pair.keywordLength);
        at += pair.keywordLength;
        text[at++] = '=';
        memcpy(text + at, last.value, last.valueLength);
        at += last.valueLength;
        text[at++] = '\n';
    }
    text[at++] = '\n';
    *length = at;
    return text;
}

/* Carries out a checked request on the request's data source file: the
 * section for an ADD, NULL for a REMOVE. */
static BOOL ChangeDataSource(WORD request, const char* name, const char* section, size_t sectionLength,
                             int holdsPassword, DWORD failureCode)
{
    char path[FILENAME_MAX + 1];
    char message[1000];
    DataSourceFileOutcome outcome;
    int systemRequest = request == ODBC_ADD_SYS_DSN || request == ODBC_REMOVE_SYS_DSN;
    if (!DataSourceFileOfRequest(systemRequest, path))
        return Refuse(failureCode, MessageNoDataSourceFile);
    outcome = ChangeDataSourceFile(path, name, LengthOf(name), section, sectionLength, holdsPassword, message,
                                   sizeof message);
    if (outcome == DATA_SOURCE_FILE_REFUSED)
        return Refuse(failureCode, message);
    if (outcome == DATA_SOURCE_FILE_CHANGED)
        ClearInstallerValueCache();
    return TRUE;
}

static BOOL AddDataSource(WORD request, const char* name, const char* driver, const char* attributes)
{
    size_t sectionLength = 0;
    int holdsPassword = 0;
    BOOL added;
    char* section = SectionText(name, driver, attributes, &sectionLength, &holdsPassword);
    if (section == NULL)
        return Refuse(ODBC_ERROR_OUT_OF_MEM, MessageOutOfMemory);
    added = ChangeDataSource(request, name, section, sectionLength, holdsPassword, ODBC_ERROR_CREATE_DSN_FAILED);
    free(section);
    return added;
}

static BOOL RemoveDataSource(WORD request, const char* name)
{
    return ChangeDataSource(request, name, NULL, 0, 0, ODBC_ERROR_REMOVE_DSN_FAILED);
}

#endif

/* unixODBC hands a system request on as the user request with its
 * configuration mode set to system; Windows may pass either. The whole list
 * is checked before anything is touched. */
SETUP_EXPORT BOOL INSTAPI ConfigDSN(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes)
{
    char name[NAME_CAPACITY + 1];
    DWORD errorCode;
    const char* fault;
    int adding = request == ODBC_ADD_DSN || request == ODBC_ADD_SYS_DSN;
    (void)parent;
    if (!adding && request != ODBC_REMOVE_DSN && request != ODBC_REMOVE_SYS_DSN)
        return Refuse(ODBC_ERROR_INVALID_REQUEST_TYPE, MessageInvalidRequest);
    fault = CheckRequest(driver, attributes, name, &errorCode);
    if (fault != NULL)
        return Refuse(errorCode, fault);
    return adding ? AddDataSource(request, name, driver, attributes) : RemoveDataSource(request, name);
}
