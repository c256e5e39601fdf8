/*
 * Answers questions about ODBC drivers from the registry under HKEY_LOCAL_MACHINE. OpenDriverKey
 * turns a driver's name into an open key, which its caller must close; DriverIsInstalled builds on
 * it and, like AliasIsListed, leaves the check to HasValue.
 */
#include "tools/plenk-driver/DriverRegistry.h"

/* Registry key names are at most 255 characters. */
#define MAX_KEY_NAME 255

LONG OpenDriverKey(const char* name, REGSAM access, HKEY* key)
{
    char path[sizeof DRIVERS_KEY + 1 + MAX_KEY_NAME + 1] = DRIVERS_KEY "\\";
    /* sizeof counts the terminator, whose place the backslash takes, so this is the index just
       after the backslash. */
    __SIZE_TYPE__ prefix = sizeof DRIVERS_KEY;
    __SIZE_TYPE__ length = strlen(name);
    __SIZE_TYPE__ i;
    /* An empty name would open the parent key, and a backslash would reach into a subkey. */
    if (length == 0 || length > MAX_KEY_NAME || strchr(name, '\\') != 0)
        return ERROR_FILE_NOT_FOUND;
    for (i = 0; i <= length; ++i)
        path[prefix + i] = name[i];
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, key);
}

BOOL ReadText(HKEY key, const char* name, char* buffer, DWORD size)
{
    char raw[1024];
    DWORD type = 0;
    /* Keeps one byte back for the terminator added below; data over 1023 bytes makes the query
       fail. */
    DWORD length = sizeof raw - 1;
    DWORD expanded;
    if (RegQueryValueExA(key, name, 0, &type, (unsigned char*)raw, &length) != ERROR_SUCCESS)
        return 0;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return 0;
    /* A stored text need not end in its terminator. */
    raw[length] = '\0';
    if (type == REG_EXPAND_SZ) {
        expanded = ExpandEnvironmentStringsA(raw, buffer, size);
        /* A result above `size` is the room needed, so the text did not fit. */
        if (expanded == 0 || expanded > size)
            return 0;
    } else {
        if (strlen(raw) >= size)
            return 0;
        for (length = 0; raw[length] != '\0'; ++length)
            buffer[length] = raw[length];
        buffer[length] = '\0';
    }
    return buffer[0] != '\0';
}

BOOL HasOtherView(void)
{
#ifdef _WIN64
    return 1;
#else
    BOOL wow64 = 0;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

BOOL DriverIsInstalled(const char* name, REGSAM view)
{
    HKEY driver;
    BOOL installed;
    if (OpenDriverKey(name, KEY_QUERY_VALUE | view, &driver) != ERROR_SUCCESS)
        return 0;
    installed = HasValue(driver, "Driver");
    RegCloseKey(driver);
    return installed;
}

BOOL HasValue(HKEY key, const char* name)
{
    DWORD type = 0;
    DWORD size = 0;
    /* Without a data buffer the query succeeds for a value of any type or length. */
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
