/* Where the ODBC installer keeps the drivers, in the registry view of this
 * program's bitness (a 32-bit program on 64-bit Windows sees
 * Software\Wow6432Node as Software), and the alias "MySQL" that
 * plenk-driver makes there. */
#ifndef PLENK_TOOLS_PLENK_DRIVER_DRIVER_REGISTRY_H
#define PLENK_TOOLS_PLENK_DRIVER_DRIVER_REGISTRY_H

#include "tools/plenk-driver/Win32.h"

/* Under HKEY_LOCAL_MACHINE: one key a driver, and the list of the installed
 * ones, a value "NAME"="Installed" each. */
#define DRIVERS_KEY "Software\\ODBC\\ODBCINST.INI"
#define DRIVER_LIST_NAME "ODBC Drivers"
#define DRIVER_LIST_KEY DRIVERS_KEY "\\" DRIVER_LIST_NAME
#define ALIAS_NAME "MySQL"
#define ALIAS_KEY DRIVERS_KEY "\\" ALIAS_NAME
/* The value by which plenk-driver knows the alias as its own: the name of
 * the driver whose values it copied. */
#define ALIAS_MARKER "PlenkDriverAliasOf"
#define USAGE_COUNT "UsageCount"

enum ExitStatus { kExitDone = 0, kExitRefused = 1, kExitUsage = 2 };

/* Opens the key of the driver NAME under DRIVERS_KEY; ERROR_FILE_NOT_FOUND
 * for a name that cannot be a driver's key (empty, too long, holding a
 * backslash). */
LONG OpenDriverKey(const char* name, REGSAM access, HKEY* key);
/* Whether the key has the value (of any type and size). */
BOOL HasValue(HKEY key, const char* name);
/* Whether the "ODBC Drivers" list names the alias. */
BOOL AliasIsListed(void);
/* Whether a driver "MySQL" is registered, by its key or in the list. */
BOOL AliasIsRegistered(void);

/* The commands; each returns the program's exit status. */
int ListDrivers(void);
int RegisterAlias(const char* driverName);
int UnregisterAlias(void);

#endif
