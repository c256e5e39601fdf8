/* plenk-driver list: the installed ODBC drivers of this program's registry
 * view, one name a line, as the keys under ODBCINST.INI that have a Driver
 * value (the lists "ODBC Drivers", "ODBC Translators" and the translators'
 * keys have none). A driver listed under "ODBC Drivers" without a key is not
 * installed: nothing could be copied from it. */
#include "tools/plenk-driver/Console.h"
#include "tools/plenk-driver/DriverRegistry.h"

static BOOL IsDriver(HKEY drivers, const char* name)
{
    HKEY driver;
    BOOL isDriver;
    if (_stricmp(name, DRIVER_LIST_NAME) == 0)
        return 0;
    if (RegOpenKeyExA(drivers, name, 0, KEY_QUERY_VALUE, &driver) != ERROR_SUCCESS)
        return 0;
    isDriver = HasValue(driver, "Driver");
    RegCloseKey(driver);
    return isDriver;
}

int ListDrivers(void)
{
    HKEY drivers;
    DWORD index;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVERS_KEY, 0, KEY_READ, &drivers);
    if (status == ERROR_FILE_NOT_FOUND)
        return kExitDone;
    if (status != ERROR_SUCCESS) {
        RegistryErrorLine("read", DRIVERS_KEY, status);
        return kExitRefused;
    }
    for (index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        status = RegEnumKeyExA(drivers, index, name, &length, 0, 0, 0, 0);
        if (status != ERROR_SUCCESS)
            break;
        if (IsDriver(drivers, name))
            PrintLine(name, (char*)0);
    }
    RegCloseKey(drivers);
    if (status != ERROR_NO_MORE_ITEMS) {
        RegistryErrorLine("list the keys of", DRIVERS_KEY, status);
        return kExitRefused;
    }
    return kExitDone;
}
