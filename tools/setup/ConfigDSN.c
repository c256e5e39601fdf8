/* Driver setup library: a ConfigDSN for ODBC drivers that ship none.
 *
 * The ODBC installer loads this library through the driver's Setup entry and
 * calls ConfigDSN to add or remove one of the driver's data sources. The
 * attribute list is NUL-separated keyword=value pairs ending in an empty one;
 * its DSN pair names the data source. Adding registers that name under the
 * driver (the installer writes its Driver= line) and writes every other pair
 * below it, replacing whatever stood under that name before. Everything goes
 * through the installer's own profile functions, so the data source lands in
 * the file (or registry) that the installer's configuration mode selects.
 *
 * The pairs come from outside and end up in an ini file, so the whole list is
 * checked before anything is written: a pair that would replace the Driver=
 * line, whose text would start a new line or section, or whose line is longer
 * than the installer's reader takes in one piece, refuses the request and
 * leaves the configuration as it was. Removing checks the same list in the
 * same way, since adding starts with a removal of the same list.
 *
 * The data source name and the keywords are taken with their outer blanks
 * trimmed, as unixODBC's reader trims them: the installer looks names up as
 * given but reads the file back trimmed, so an untrimmed name would be
 * written under one name and looked for under another.
 *
 * The same source builds on Linux against unixODBC and as a 32-bit Windows
 * DLL against odbccp32, whose few declarations are made here. */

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

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

/* unixODBC's own rule for the file of each configuration mode (ODBCSYSINI or
 * its built-in directory, ODBCINI or the home directory). Exported by
 * libodbcinst though left out of its public header; with verify FALSE they
 * only name the file. */
BOOL _odbcinst_SystemINI(char* fileName, BOOL verify);
BOOL _odbcinst_UserINI(char* fileName, BOOL verify);

/* unixODBC's reader takes a line of at most this many bytes, its newline not
 * counted; the rest of a longer one is read as a line of its own, where it may
 * open a section or set a keyword. (Its writer also cuts values at 1000.) */
#define INI_LINE_CAPACITY 999

#endif

#include <stddef.h>

/* The file that holds the data sources, as the profile functions name it. */
static const char DataSourceFile[] = "ODBC.INI";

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
static const char MessageFileNotCreated[] = "The data source file could not be created.";
static const char MessageDriverKeyword[] =
    "The attribute list may not set the data source's Driver; it is the driver being configured.";
static const char MessageInvalidRequest[] = "Only adding and removing a data source is supported.";
static const char MessageCreateFailed[] = "The data source could not be registered.";
static const char MessageWriteFailed[] = "An attribute of the data source could not be written.";
static const char MessageRemoveFailed[] = "The data source could not be removed.";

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

#if defined(_WIN32)

/* The registry needs no file. */
static int CreateMissingDataSourceFile(void) { return 0; }
static void RemoveCreatedDataSourceFile(void) {}
static int DataSourceFileMissing(void) { return 0; }

#else

/* Names the data source file that the installer's configuration mode writes. */
static int DataSourceFilePath(char path[FILENAME_MAX + 1])
{
    UWORD mode = ODBC_BOTH_DSN;
    path[0] = '\0';
    SQLGetConfigMode(&mode);
    if (!(mode == ODBC_SYSTEM_DSN ? _odbcinst_SystemINI(path, FALSE) : _odbcinst_UserINI(path, FALSE)))
        return 0;
    return path[0] != '\0';
}

/* unixODBC's writer fails when the system data source file does not exist,
 * and would make a user one readable by all; the file holds a password.
 * Returns 1 when the file was made here, 0 when it was there, -1 when it could
 * not be made. */
static int CreateMissingDataSourceFile(void)
{
    char path[FILENAME_MAX + 1];
    int file;
    if (!DataSourceFilePath(path))
        return -1;
    file = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0)
        return errno == EEXIST ? 0 : -1;
    /* Whatever the umask. */
    if (fchmod(file, S_IRUSR | S_IWUSR) != 0) {
        close(file);
        unlink(path);
        return -1;
    }
    close(file);
    return 1;
}

static void RemoveCreatedDataSourceFile(void)
{
    char path[FILENAME_MAX + 1];
    if (DataSourceFilePath(path))
        unlink(path);
}

/* unixODBC's remover creates the file it removes from, readable by all. */
static int DataSourceFileMissing(void)
{
    char path[FILENAME_MAX + 1];
    struct stat status;
    return DataSourceFilePath(path) && stat(path, &status) != 0 && errno == ENOENT;
}

#endif

static BOOL AddDataSource(const char* driver, const char* attributes)
{
    char name[NAME_CAPACITY + 1];
    DWORD errorCode;
    int created;
    const char* fault = CheckRequest(driver, attributes, name, &errorCode);
    if (fault != NULL)
        return Refuse(errorCode, fault);

    created = CreateMissingDataSourceFile();
    if (created < 0)
        return Refuse(ODBC_ERROR_CREATE_DSN_FAILED, MessageFileNotCreated);
    /* Start from an empty section so that no pair of the old one survives. */
    SQLRemoveDSNFromIni(name);
    if (!SQLWriteDSNToIni(name, driver)) {
        if (created)
            RemoveCreatedDataSourceFile();
        return Refuse(ODBC_ERROR_CREATE_DSN_FAILED, MessageCreateFailed);
    }
    if (!WritePairs(attributes, name)) {
        /* A half-written data source would connect with the wrong settings. */
        SQLRemoveDSNFromIni(name);
        if (created)
            RemoveCreatedDataSourceFile();
        return Refuse(ODBC_ERROR_REQUEST_FAILED, MessageWriteFailed);
    }
    return TRUE;
}

static BOOL RemoveDataSource(const char* driver, const char* attributes)
{
    char name[NAME_CAPACITY + 1];
    DWORD errorCode;
    const char* fault = CheckRequest(driver, attributes, name, &errorCode);
    if (fault != NULL)
        return Refuse(errorCode, fault);
    /* Without its file there is nothing to remove. */
    if (DataSourceFileMissing())
        return TRUE;
    if (!SQLRemoveDSNFromIni(name))
        return Refuse(ODBC_ERROR_REMOVE_DSN_FAILED, MessageRemoveFailed);
    return TRUE;
}

/* unixODBC hands a system request on as the user request with its
 * configuration mode set to system; Windows may pass either. */
SETUP_EXPORT BOOL INSTAPI ConfigDSN(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes)
{
    (void)parent;
    switch (request) {
    case ODBC_ADD_DSN:
    case ODBC_ADD_SYS_DSN:
        return AddDataSource(driver, attributes);
    case ODBC_REMOVE_DSN:
    case ODBC_REMOVE_SYS_DSN:
        return RemoveDataSource(driver, attributes);
    default:
        return Refuse(ODBC_ERROR_INVALID_REQUEST_TYPE, MessageInvalidRequest);
    }
}
