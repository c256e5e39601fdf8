/* plenk-driver unregister: removes the driver "MySQL" that plenk-driver
 * registered, its key and its entry under "ODBC Drivers", and nothing else.
 * The marker is read before anything is removed: a "MySQL" without it is a
 * site's own and stays as it is. */
#include "tools/plenk-driver/Console.h"
#include "tools/plenk-driver/DriverRegistry.h"

static LONG Unlist(void)
{
    HKEY list;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVER_LIST_KEY, 0, KEY_SET_VALUE, &list);
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    status = RegDeleteValueA(list, ALIAS_NAME);
    RegCloseKey(list);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

int UnregisterAlias(void)
{
    HKEY alias;
    BOOL ours;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ALIAS_KEY, 0, KEY_QUERY_VALUE, &alias);
    if (status == ERROR_FILE_NOT_FOUND) {
        if (AliasIsListed()) {
            ErrorLine("\"" ALIAS_NAME "\" is listed under \"" DRIVER_LIST_NAME
                      "\" without a key, which plenk-driver never does; it is left as it is",
                      (char*)0);
            return kExitRefused;
        }
        ErrorLine("no driver \"" ALIAS_NAME "\" is registered; nothing to remove", (char*)0);
        return kExitDone;
    }
    if (status != ERROR_SUCCESS) {
        RegistryErrorLine("read", ALIAS_KEY, status);
        return kExitRefused;
    }
    ours = HasValue(alias, ALIAS_MARKER);
    RegCloseKey(alias);
    if (!ours) {
        ErrorLine("the driver \"" ALIAS_NAME "\" was not registered by plenk-driver; it is left as it is", (char*)0);
        return kExitRefused;
    }
    status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, ALIAS_KEY);
    if (status != ERROR_SUCCESS) {
        RegistryErrorLine("remove", ALIAS_KEY, status);
        return kExitRefused;
    }
    status = Unlist();
    if (status != ERROR_SUCCESS) {
        RegistryErrorLine("remove \"" ALIAS_NAME "\" from", DRIVER_LIST_KEY, status);
        return kExitRefused;
    }
    PrintLine("removed the driver \"" ALIAS_NAME "\" that plenk-driver registered", (char*)0);
    return kExitDone;
}
