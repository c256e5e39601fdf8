/* plenk-driver register "NAME": registers the driver "MySQL" as the ODBC
 * installer registers a driver, with the values of the installed driver
 * NAME: its key under ODBCINST.INI with every value of NAME's key, copied
 * as they are (through the wide functions, so that no code page changes a
 * byte), a usage count of 1 and the marker, then "MySQL"="Installed" under
 * "ODBC Drivers". A "MySQL" that exists in either place is a site's own and
 * is never touched; a registration that fails half-way is taken back. */
#include "tools/plenk-driver/Console.h"
#include "tools/plenk-driver/DriverRegistry.h"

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
 * the installer can add no data source of it. */
static BOOL HasSetup(HKEY driver)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(driver, "Setup", 0, &type, 0, &size) != ERROR_SUCCESS)
        return 0;
    return (type == REG_SZ || type == REG_EXPAND_SZ) && size > 1;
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
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, ALIAS_KEY, 0, 0, REG_OPTION_NON_VOLATILE,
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

int RegisterAlias(const char* driverName)
{
    HKEY driver;
    int result;
    LONG status = OpenDriverKey(driverName, KEY_READ, &driver);
    if (status == ERROR_FILE_NOT_FOUND) {
        ErrorLine("no ODBC driver \"", driverName, "\" is installed (plenk-driver list names those that are)",
                  (char*)0);
        return kExitRefused;
    }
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
    if (AliasIsRegistered()) {
        RegCloseKey(driver);
        ErrorLine("a driver \"" ALIAS_NAME "\" is registered already; it is left as it is", (char*)0);
        return kExitRefused;
    }
    result = MakeAlias(driver, driverName);
    RegCloseKey(driver);
    if (result == kExitDone)
        PrintLine("registered the driver \"" ALIAS_NAME "\" with the Driver and Setup of \"", driverName, "\"",
                  (char*)0);
    return result;
}
