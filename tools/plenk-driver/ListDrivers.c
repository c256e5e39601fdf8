/* plenk-driver list: the installed ODBC drivers of this program's registry
 * view, one name a line on standard output, as the keys under ODBCINST.INI
 * that have a Driver value (the lists "ODBC Drivers", "ODBC Translators" and
 * the translators' keys have none). Standard error notes what a newcomer
 * would otherwise look for in vain: a name listed under "ODBC Drivers"
 * without a key (not installed: nothing could be copied from it, and a
 * "MySQL" of that kind blocks register), and the drivers installed for the
 * programs of the other registry view only, with the zip that serves them. */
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

/* The names under "ODBC Drivers" that have no key. */
static void NoteListedWithoutKey(void)
{
    HKEY list;
    DWORD index;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVER_LIST_KEY, 0, KEY_QUERY_VALUE, &list) != ERROR_SUCCESS)
        return;
    for (index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        HKEY driver;
        if (RegEnumValueA(list, index, name, &length, 0, 0, 0, 0) != ERROR_SUCCESS)
            break;
        if (OpenDriverKey(name, KEY_QUERY_VALUE, &driver) == ERROR_SUCCESS) {
            RegCloseKey(driver);
            continue;
        }
        ErrorLine("\"", name, "\" is listed under \"" DRIVER_LIST_NAME "\" without a key: it is not installed",
                  (char*)0);
    }
    RegCloseKey(list);
}

/* The drivers of the other view that this one does not have. */
static void NoteOtherView(void)
{
    HKEY drivers;
    DWORD index;
    if (!HasOtherView())
        return;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVERS_KEY, 0, KEY_READ | OTHER_VIEW, &drivers) != ERROR_SUCCESS)
        return;
    for (index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(drivers, index, name, &length, 0, 0, 0, 0) != ERROR_SUCCESS)
            break;
        if (IsDriver(drivers, name) && !DriverIsInstalled(name, 0))
            ErrorLine("\"", name, "\" is installed for " OTHER_BITNESS " programs only, which this " BITNESS
                      " plenk-driver does not serve: a " OTHER_BITNESS " host takes " OTHER_ZIP,
                      (char*)0);
    }
    RegCloseKey(drivers);
}

int ListDrivers(void)
{
    HKEY drivers;
    DWORD index;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVERS_KEY, 0, KEY_READ, &drivers);
    if (status == ERROR_FILE_NOT_FOUND) {
        NoteOtherView();
        return kExitDone;
    }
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
    NoteListedWithoutKey();
    NoteOtherView();
    return kExitDone;
}
