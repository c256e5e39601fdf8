/* plenk-driver register "NAME": registers the driver "MySQL" as the ODBC
 * installer registers a driver, with the values of the installed driver
 * NAME: its key under ODBCINST.INI with every value of NAME's key, copied
 * as they are (through the wide functions, so that no code page changes a
 * byte), a usage count of 1 and the marker, then "MySQL"="Installed" under
 * "ODBC Drivers". A "MySQL" that exists in either place is never touched:
 * when it is plenk-driver's alias of NAME already there is nothing to do,
 * and otherwise the refusal says whose it is. A registration that fails
 * half-way is taken back. */
#include "tools/plenk-driver/Console.h"
#include "tools/plenk-driver/DriverRegistry.h"

#ifdef PLENK_DRIVER_TEST_SEAMS
/* The test build's seams: PLENK_DRIVER_SEAM names the fault to bring about. */
static BOOL TestSeamIs(const char* seam)
{
    char value[64];
    DWORD length = GetEnvironmentVariableA("PLENK_DRIVER_SEAM", value, sizeof value);
    return length > 0 && length < sizeof value && _stricmp(value, seam) == 0;
}

static void CreateSiteKey(void)
{
    static const char driver[] = "C:\\site\\site-odbc.dll";
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ALIAS_KEY, 0, 0, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, 0, &key, 0)
        != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, "Driver", 0, REG_SZ, (const unsigned char*)driver, sizeof driver);
    RegCloseKey(key);
}
#endif

/* Whether a wide value name is the ASCII name given, ignoring case as the
 * registry does. */
static BOOL IsValueName(const WCHAR* name, const char* ascii)
{
    for (;; ++name, ++ascii) {
        WCHAR left = *name >= 'a' && *name <= 'z' ? (WCHAR)(*name - 'a' + 'A') : *name;
        char right = *ascii >= 'a' && *ascii <= 'z' ? (char)(*ascii - 'a' + 'A') : *ascii;
        if (left != (WCHAR)(unsigned char)right)
            return 0;
        if (left == 0)
            return 1;
    }
}

/* Whether the driver has a Setup value that names something: without one
 * the installer can add no data source of it. The text itself is read, as
 * the size the registry gives for an empty one need not be 1. */
static BOOL HasSetup(HKEY driver)
{
    char setup[261];
    return ReadText(driver, "Setup", setup, sizeof setup);
}

/* Every value of the driver's key but its usage count (and a marker, were
 * it an alias itself), as it is. */
static LONG CopyValues(HKEY from, HKEY to)
{
    DWORD values = 0;
    DWORD maxName = 0;
    DWORD maxData = 0;
    WCHAR* name;
    unsigned char* data;
    DWORD index;
    LONG status = RegQueryInfoKeyW(from, 0, 0, 0, 0, 0, 0, &values, &maxName, &maxData, 0, 0);
    if (status != ERROR_SUCCESS)
        return status;
    name = (WCHAR*)LocalAlloc(0, (maxName + 1) * sizeof(WCHAR));
    data = (unsigned char*)LocalAlloc(0, maxData + sizeof(WCHAR));
    if (name == 0 || data == 0) {
        status = ERROR_MORE_DATA;
        values = 0;
    }
    for (index = 0; index < values && status == ERROR_SUCCESS; ++index) {
        DWORD nameLength = maxName + 1;
        DWORD dataSize = maxData + sizeof(WCHAR);
        DWORD type = 0;
        status = RegEnumValueW(from, index, name, &nameLength, 0, &type, data, &dataSize);
        if (status == ERROR_SUCCESS && !IsValueName(name, USAGE_COUNT) && !IsValueName(name, ALIAS_MARKER))
            status = RegSetValueExW(to, name, 0, type, data, dataSize);
    }
    if (status == ERROR_NO_MORE_ITEMS)
        status = ERROR_SUCCESS;
    if (name != 0)
        LocalFree(name);
    if (data != 0)
        LocalFree(data);
    return status;
}

static LONG SetText(HKEY key, const char* name, const char* text)
{
    return RegSetValueExA(key, name, 0, REG_SZ, (const unsigned char*)text, (DWORD)strlen(text) + 1);
}

static LONG FillAlias(HKEY driver, HKEY alias, const char* driverName)
{
    const DWORD one = 1;
    LONG status = CopyValues(driver, alias);
    if (status == ERROR_SUCCESS)
        status = RegSetValueExA(alias, USAGE_COUNT, 0, REG_DWORD, (const unsigned char*)&one, sizeof one);
    if (status == ERROR_SUCCESS)
        status = SetText(alias, ALIAS_MARKER, driverName);
    return status;
}

static LONG ListAlias(void)
{
    HKEY list;
#ifdef PLENK_DRIVER_TEST_SEAMS
    if (TestSeamIs("list-write-fails"))
        return ERROR_ACCESS_DENIED;
#endif
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, DRIVER_LIST_KEY, 0, 0, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                  0, &list, 0);
    if (status != ERROR_SUCCESS)
        return status;
    status = SetText(list, ALIAS_NAME, "Installed");
    RegCloseKey(list);
    return status;
}

/* Makes the alias's key, which must be new, and everything in it; the key
 * is removed again when a later step fails. */
static int MakeAlias(HKEY driver, const char* driverName)
{
    HKEY alias;
    DWORD disposition = 0;
    const char* failedKey = ALIAS_KEY;
    LONG status;
#ifdef PLENK_DRIVER_TEST_SEAMS
    /* Another program registers its own "MySQL" after the check. */
    if (TestSeamIs("site-key-before-create"))
        CreateSiteKey();
#endif
    status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, ALIAS_KEY, 0, 0, REG_OPTION_NON_VOLATILE,
                                  KEY_QUERY_VALUE | KEY_SET_VALUE, 0, &alias, &disposition);
    if (status != ERROR_SUCCESS) {
        RegistryErrorLine("create", ALIAS_KEY, status);
        return kExitRefused;
    }
    if (disposition != REG_CREATED_NEW_KEY) {
        RegCloseKey(alias);
        ErrorLine("a driver \"" ALIAS_NAME "\" was registered meanwhile; it is left as it is", (char*)0);
        return kExitRefused;
    }
    status = FillAlias(driver, alias, driverName);
    RegCloseKey(alias);
    if (status == ERROR_SUCCESS) {
        failedKey = DRIVER_LIST_KEY;
        status = ListAlias();
    }
    if (status != ERROR_SUCCESS) {
        RegistryErrorLine("write", failedKey, status);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, ALIAS_KEY);
        return kExitRefused;
    }
    return kExitDone;
}

/* Says whose the "MySQL" that is there is. Returns kExitDone when it is
 * plenk-driver's alias of driverName already, kExitRefused when it is
 * another's, and -1 when there is none. */
static int ExistingAlias(const char* driverName)
{
    HKEY alias;
    char aliasOf[256];
    BOOL ours;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ALIAS_KEY, 0, KEY_QUERY_VALUE, &alias);
    if (status == ERROR_FILE_NOT_FOUND) {
        if (!AliasIsListed())
            return -1;
        ErrorLine("\"" ALIAS_NAME "\" is listed under \"" DRIVER_LIST_NAME
                  "\" without a key, a leftover of a driver no longer installed; it is left as it is (delete the "
                  "value \"" ALIAS_NAME "\" under HKEY_LOCAL_MACHINE\\" DRIVER_LIST_KEY " to register)",
                  (char*)0);
        return kExitRefused;
    }
    if (status != ERROR_SUCCESS) {
        RegistryErrorLine("read", ALIAS_KEY, status);
        return kExitRefused;
    }
    ours = ReadText(alias, ALIAS_MARKER, aliasOf, sizeof aliasOf);
    RegCloseKey(alias);
    if (!ours) {
        ErrorLine("a driver \"" ALIAS_NAME "\" is registered already, a site's own (not registered by "
                  "plenk-driver); it is left as it is",
                  (char*)0);
        return kExitRefused;
    }
    if (_stricmp(aliasOf, driverName) != 0) {
        ErrorLine("a driver \"" ALIAS_NAME "\" is registered already, plenk-driver's alias of \"", aliasOf,
                  "\"; it is left as it is (plenk-driver unregister removes it)", (char*)0);
        return kExitRefused;
    }
    if (!AliasIsListed()) {
        ErrorLine("the driver \"" ALIAS_NAME "\" has a key but is not listed under \"" DRIVER_LIST_NAME
                  "\"; it is left as it is (plenk-driver unregister removes it)",
                  (char*)0);
        return kExitRefused;
    }
    PrintLine("the driver \"" ALIAS_NAME "\" is plenk-driver's alias of \"", aliasOf, "\" already; nothing to do",
              (char*)0);
    return kExitDone;
}

static int NotInstalled(const char* driverName)
{
    if (HasOtherView() && DriverIsInstalled(driverName, OTHER_VIEW)) {
        ErrorLine("no ODBC driver \"", driverName, "\" is installed for " BITNESS " programs, but it is for "
                  OTHER_BITNESS " programs: a " OTHER_BITNESS " host takes " OTHER_ZIP
                  "; a " BITNESS " host needs the connector's " BITNESS " installation",
                  (char*)0);
        return kExitRefused;
    }
    ErrorLine("no ODBC driver \"", driverName, "\" is installed (plenk-driver list names those that are)", (char*)0);
    return kExitRefused;
}

int RegisterAlias(const char* driverName)
{
    HKEY driver;
    int result;
    LONG status = OpenDriverKey(driverName, KEY_READ, &driver);
    if (status == ERROR_FILE_NOT_FOUND)
        return NotInstalled(driverName);
    if (status != ERROR_SUCCESS) {
        RegistryErrorLine("read the driver", driverName, status);
        return kExitRefused;
    }
    if (!HasSetup(driver)) {
        RegCloseKey(driver);
        ErrorLine("the driver \"", driverName,
                  "\" has no Setup library, through which data sources are added; \"" ALIAS_NAME
                  "\" is not registered",
                  (char*)0);
        return kExitRefused;
    }
    result = ExistingAlias(driverName);
    if (result != -1) {
        RegCloseKey(driver);
        return result;
    }
    result = MakeAlias(driver, driverName);
    RegCloseKey(driver);
    if (result == kExitDone)
        PrintLine("registered the driver \"" ALIAS_NAME "\" with the Driver and Setup of \"", driverName, "\"",
                  (char*)0);
    return result;
}
