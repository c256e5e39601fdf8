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
 * line, or whose text would start a new line or section, refuses the request
 * and leaves the configuration as it was.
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

#endif

#include <stddef.h>

/* The file that holds the data sources, as the profile functions name it. */
static const char DataSourceFile[] = "ODBC.INI";

static const char MessageNoDataSourceName[] = "The attribute list has no DSN=name pair.";
static const char MessageInvalidDataSourceName[] =
    "The data source name is empty or contains a line break, '[' or ']'.";
static const char MessageTwoDataSourceNames[] = "The attribute list has more than one DSN pair.";
static const char MessageNotAPair[] = "An attribute is not a keyword=value pair.";
static const char MessageInvalidKeyword[] =
    "An attribute keyword is empty, too long, starts with ';' or '#', or contains a line break, '[' or ']'.";
static const char MessageInvalidValue[] = "An attribute value contains a line break.";
static const char MessageDriverKeyword[] =
    "The attribute list may not set the data source's Driver; it is the driver being configured.";
static const char MessageInvalidRequest[] = "Only adding and removing a data source is supported.";
static const char MessageCreateFailed[] = "The data source could not be registered.";
static const char MessageWriteFailed[] = "An attribute of the data source could not be written.";
static const char MessageRemoveFailed[] = "The data source could not be removed.";

/* The longest keyword written, without its terminator. */
#define KEYWORD_CAPACITY 255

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

static int KeywordIs(const Pair* pair, const char* name)
{
    size_t i;
    for (i = 0; i < pair->keywordLength; ++i) {
        if (name[i] == '\0' || LowerAscii(pair->keyword[i]) != LowerAscii(name[i]))
            return 0;
    }
    return name[i] == '\0';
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

/* Splits an element at its first '=': a password may hold '=' of its own. */
static int SplitPair(const char* element, Pair* pair)
{
    const char* equals = element;
    while (*equals != '\0' && *equals != '=')
        ++equals;
    if (*equals != '=')
        return 0;
    pair->keyword = element;
    pair->keywordLength = (size_t)(equals - element);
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

/* Checks every pair and finds the data source name. Returns the message of
 * the first fault, or NULL when the list may be written; *name then points at
 * the DSN value inside the list. */
static const char* CheckAttributes(const char* attributes, const char** name, DWORD* errorCode)
{
    const char* element;
    Pair pair;

    *name = NULL;
    *errorCode = ODBC_ERROR_INVALID_KEYWORD_VALUE;
    if (attributes == NULL)
        return MessageNoDataSourceName;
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
            if (*name != NULL)
                return MessageTwoDataSourceNames;
            if (pair.valueLength == 0 || ContainsAny(pair.value, pair.valueLength, "[]")) {
                *errorCode = ODBC_ERROR_INVALID_DSN;
                return MessageInvalidDataSourceName;
            }
            *name = pair.value;
        }
    }
    if (*name == NULL) {
        *errorCode = ODBC_ERROR_INVALID_DSN;
        return MessageNoDataSourceName;
    }
    return NULL;
}

static BOOL Refuse(DWORD errorCode, const char* message)
{
    SQLPostInstallerError(errorCode, message);
    return FALSE;
}

/* Writes the pairs as keyword and value. The keyword is cut out of the list
 * into a buffer of its own; the value already ends where its element does. */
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

static BOOL AddDataSource(const char* driver, const char* attributes)
{
    const char* name;
    DWORD errorCode;
    const char* fault = CheckAttributes(attributes, &name, &errorCode);
    if (fault != NULL)
        return Refuse(errorCode, fault);

    /* Start from an empty section so that no pair of the old one survives. */
    SQLRemoveDSNFromIni(name);
    if (!SQLWriteDSNToIni(name, driver))
        return Refuse(ODBC_ERROR_CREATE_DSN_FAILED, MessageCreateFailed);
    if (!WritePairs(attributes, name)) {
        /* A half-written data source would connect with the wrong settings. */
        SQLRemoveDSNFromIni(name);
        return Refuse(ODBC_ERROR_REQUEST_FAILED, MessageWriteFailed);
    }
    return TRUE;
}

static BOOL RemoveDataSource(const char* attributes)
{
    const char* name;
    DWORD errorCode;
    const char* fault = CheckAttributes(attributes, &name, &errorCode);
    if (fault != NULL)
        return Refuse(errorCode, fault);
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
        return RemoveDataSource(attributes);
    default:
        return Refuse(ODBC_ERROR_INVALID_REQUEST_TYPE, MessageInvalidRequest);
    }
}
