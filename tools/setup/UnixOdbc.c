/* See UnixOdbc.h. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "tools/setup/UnixOdbc.h"

#include <odbcinst.h>
#ifndef FALSE
#define FALSE 0
#endif

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* unixODBC's rule for the file of each configuration mode (ODBCSYSINI or its
 * built-in directory, ODBCINI or the home directory). Exported by
 * libodbcinst though left out of its public header; with verify FALSE they
 * only name the file, and they take no lock. */
BOOL _odbcinst_SystemINI(char* fileName, BOOL verify);
BOOL _odbcinst_UserINI(char* fileName, BOOL verify);

/* Exported from 2.3.13 on, the version that holds the configuration lock
 * around ConfigDSN. */
static const char LockingVersionSymbol[] = "__SQLGetPrivateProfileStringNL";
/* Exported from 2.3.12 on: clears the value cache, taking no lock. */
static const char ClearCacheSymbol[] = "__clear_ini_cache";

/* A file that 2.3.11's writer opens, finds empty and writes empty again,
 * clearing its cache afterwards as after every write it makes. */
static const char EmptyFile[] = "/dev/null";

/* The copy of libodbcinst whose SQLPostInstallerError this library calls:
 * the one whose configuration mode and cache are in force. Close it. */
static void* BoundInstaller(void)
{
    Dl_info info;
    RETCODE (*postError)(DWORD, LPCSTR) = SQLPostInstallerError;
    void* address;
    memcpy(&address, &postError, sizeof address);
    if (dladdr(address, &info) == 0 || info.dli_fname == NULL)
        return NULL;
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
}

static int HoldsLockAroundConfigDSN(void)
{
    void* installer = BoundInstaller();
    /* Unknown counts as the safe answer. */
    int holds = installer == NULL || dlsym(installer, LockingVersionSymbol) != NULL;
    if (installer != NULL)
        dlclose(installer);
    return holds;
}

int DataSourceFileOfRequest(int systemRequest, char path[PATH_MAX])
{
    char name[FILENAME_MAX + 1] = "";
    size_t length;
    if (!systemRequest && HoldsLockAroundConfigDSN()) {
        systemRequest = 1;
    } else if (!systemRequest) {
        UWORD mode = ODBC_BOTH_DSN;
        SQLGetConfigMode(&mode);
        systemRequest = mode == ODBC_SYSTEM_DSN;
    }
    if (!(systemRequest ? _odbcinst_SystemINI(name, FALSE) : _odbcinst_UserINI(name, FALSE)))
        return 0;
    length = strlen(name);
    if (length == 0 || length >= PATH_MAX)
        return 0;
    memcpy(path, name, length + 1);
    return 1;
}

void ClearInstallerValueCache(void)
{
    typedef void (*ClearCache)(void);
    typedef BOOL (*WriteProfileString)(LPCSTR, LPCSTR, LPCSTR, LPCSTR);
    void* installer = BoundInstaller();
    void* clear;
    if (installer == NULL)
        return;
    clear = dlsym(installer, ClearCacheSymbol);
    if (clear != NULL) {
        ClearCache clearCache;
        memcpy(&clearCache, &clear, sizeof clearCache);
        clearCache();
    } else {
        void* write = dlsym(installer, "SQLWritePrivateProfileString");
        /* Removing a section that is not there, by absolute name: no lock. */
        if (write != NULL) {
            WriteProfileString writeProfileString;
            memcpy(&writeProfileString, &write, sizeof writeProfileString);
            writeProfileString("ODBC", NULL, NULL, EmptyFile);
        }
    }
    dlclose(installer);
}
