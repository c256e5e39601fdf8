/* plenk-driver show: what the driver "MySQL" is in this program's registry
 * view, on standard output: nothing (and whether the other view has one), a
 * name listed under "ODBC Drivers" without a key, a site's own driver, or
 * plenk-driver's alias of which connector; with its Driver and Setup files
 * and whether they exist. Exit status 0 when "MySQL" is registered (a
 * site's own, or an alias whose files exist), 1 when it is not or the
 * alias's files are missing. */
#include "tools/plenk-driver/Console.h"
#include "tools/plenk-driver/DriverRegistry.h"

/* One line for the file the value names; whether it exists. */
static BOOL ShowFile(HKEY alias, const char* value)
{
    char path[261];
    BOOL exists;
    if (!ReadText(alias, value, path, sizeof path)) {
        PrintLine("  ", value, ": none", (char*)0);
        return 0;
    }
    exists = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
    PrintLine("  ", value, ": ", path, exists ? "" : " (missing)", (char*)0);
    return exists;
}

static int NoAlias(void)
{
    if (AliasIsListed()) {
        PrintLine("\"" ALIAS_NAME "\" is listed under \"" DRIVER_LIST_NAME "\" without a key, so no driver \""
                  ALIAS_NAME "\" is installed for " BITNESS " programs",
                  (char*)0);
        return kExitRefused;
    }
    PrintLine("no driver \"" ALIAS_NAME "\" is registered for " BITNESS " programs", (char*)0);
    if (HasOtherView() && DriverIsInstalled(ALIAS_NAME, OTHER_VIEW))
        PrintLine("  " OTHER_BITNESS " programs have one: a " OTHER_BITNESS " host takes " OTHER_ZIP, (char*)0);
    return kExitRefused;
}

int ShowAlias(void)
{
    HKEY alias;
    char aliasOf[256];
    BOOL ours;
    BOOL filesExist;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ALIAS_KEY, 0, KEY_QUERY_VALUE, &alias);
    if (status == ERROR_FILE_NOT_FOUND)
        return NoAlias();
    if (status != ERROR_SUCCESS) {
        RegistryErrorLine("read", ALIAS_KEY, status);
        return kExitRefused;
    }
    ours = ReadText(alias, ALIAS_MARKER, aliasOf, sizeof aliasOf);
    if (ours)
        PrintLine("\"" ALIAS_NAME "\" is plenk-driver's alias of \"", aliasOf, "\" for " BITNESS " programs",
                  (char*)0);
    else
        PrintLine("\"" ALIAS_NAME "\" is a site's own driver for " BITNESS " programs (not registered by "
                  "plenk-driver)",
                  (char*)0);
    filesExist = ShowFile(alias, "Driver");
    filesExist = ShowFile(alias, "Setup") && filesExist;
    RegCloseKey(alias);
    if (ours && !filesExist) {
        PrintLine("  the connector's files are gone: plenk-driver unregister, then register an installed one",
                  (char*)0);
        return kExitRefused;
    }
    return kExitDone;
}
