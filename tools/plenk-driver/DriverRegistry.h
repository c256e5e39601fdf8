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

/* This program's bitness, the other registry view's, and the zip whose
 * plenk-driver.exe and PLENK.dll serve the programs of that other view. */
#ifdef _WIN64
#define BITNESS "64-bit"
#define OTHER_BITNESS "32-bit"
#define OTHER_VIEW KEY_WOW64_32KEY
#define OTHER_ZIP_ARCH "x86"
#else
#define BITNESS "32-bit"
#define OTHER_BITNESS "64-bit"
#define OTHER_VIEW KEY_WOW64_64KEY
#define OTHER_ZIP_ARCH "x64"
#endif
#define OTHER_ZIP "plenk-" PLENK_VERSION "-windows-" OTHER_ZIP_ARCH ".zip"

enum ExitStatus { kExitDone = 0, kExitRefused = 1, kExitUsage = 2 };

/* Opens the key of the driver NAME under DRIVERS_KEY (in the other view when
 * access holds OTHER_VIEW); ERROR_FILE_NOT_FOUND
 * for a name that cannot be a driver's key (empty, too long, holding a
 * backslash). */
LONG OpenDriverKey(const char* name, REGSAM access, HKEY* key);
/* Whether the key has the value (of any type and size). */
BOOL HasValue(HKEY key, const char* name);
/* Whether the key's value is a text that is not empty (the registry's
 * REG_SZ or REG_EXPAND_SZ, the latter expanded), read into buffer. */
BOOL ReadText(HKEY key, const char* name, char* buffer, DWORD size);
/* Whether Windows has a registry view besides this program's: a 64-bit
 * Windows has two, a 32-bit one only one. */
BOOL HasOtherView(void);
/* Whether the driver NAME is installed (its key has a Driver value) in this
 * view (view 0) or the other (OTHER_VIEW). */
BOOL DriverIsInstalled(const char* name, REGSAM view);
/* Whether the "ODBC Drivers" list names the alias. */
BOOL AliasIsListed(void);

/* The commands; each returns the program's exit status. */
int ListDrivers(void);
int RegisterAlias(const char* driverName);
int UnregisterAlias(void);
int ShowAlias(void);

#endif
