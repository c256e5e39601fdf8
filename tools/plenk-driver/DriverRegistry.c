#include "tools/plenk-driver/DriverRegistry.h"

/* Registry key names are at most 255 characters. */
#define MAX_KEY_NAME 255

LONG OpenDriverKey(const char* name, REGSAM access, HKEY* key)
{
    char path[sizeof DRIVERS_KEY + 1 + MAX_KEY_NAME + 1] = DRIVERS_KEY "\\";
    __SIZE_TYPE__ prefix = sizeof DRIVERS_KEY;
    __SIZE_TYPE__ length = strlen(name);
    __SIZE_TYPE__ i;
    if (length == 0 || length > MAX_KEY_NAME || strchr(name, '\\') != 0)
        return ERROR_FILE_NOT_FOUND;
    for (i = 0; i <= length; ++i)
        path[prefix + i] = name[i];
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, key);
}

BOOL HasValue(HKEY key, const char* name)
{
    DWORD type = 0;
    DWORD size = 0;
    return RegQueryValueExA(key, name, 0, &type, 0, &size) == ERROR_SUCCESS;
}

BOOL AliasIsListed(void)
{
    HKEY list;
    BOOL listed;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVER_LIST_KEY, 0, KEY_QUERY_VALUE, &list) != ERROR_SUCCESS)
        return 0;
    listed = HasValue(list, ALIAS_NAME);
    RegCloseKey(list);
    return listed;
}

BOOL AliasIsRegistered(void)
{
    HKEY alias;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ALIAS_KEY, 0, KEY_QUERY_VALUE, &alias);
    if (status == ERROR_SUCCESS)
        RegCloseKey(alias);
    return status != ERROR_FILE_NOT_FOUND || AliasIsListed();
}
