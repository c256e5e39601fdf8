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

typedef void (*ClearCache)(void);
typedef BOOL (*WriteProfileString)(LPCSTR, LPCSTR, LPCSTR, LPCSTR);

/* What that copy offers. It is a dependency of this library, so what is
 * found in it stays valid for as long as this library is loaded. */
typedef struct {
    int holdsLock; /* around ConfigDSN; unknown counts as the safe answer */
    ClearCache clearCache;
    WriteProfileString writeProfileString;
} InstallerOffers;

enum { OFFERS_UNKNOWN, OFFERS_PUBLISHING, OFFERS_KNOWN };
static InstallerOffers KnownOffers;
static int OffersState = OFFERS_UNKNOWN;

static void LookUpOffers(InstallerOffers* offers)
{
    void* installer = BoundInstaller();
    void* clear;
    void* write;
    offers->holdsLock = 1;
    offers->clearCache = NULL;
    offers->writeProfileString = NULL;
    if (installer == NULL)
        return;
    offers->holdsLock = dlsym(installer, LockingVersionSymbol) != NULL;
    clear = dlsym(installer, ClearCacheSymbol);
    write = clear != NULL ? NULL : dlsym(installer, "SQLWritePrivateProfileString");
    memcpy(&offers->clearCache, &clear, sizeof offers->clearCache);
    memcpy(&offers->writeProfileString, &write, sizeof offers->writeProfileString);
    dlclose(installer);
}

/* Looked up on the first request and kept. Whoever finds them first
 * publishes them; the others, and a child forked while they were being
 * published, look them up for themselves, without waiting. */
static void Offers(InstallerOffers* offers)
{
    int expected = OFFERS_UNKNOWN;
    if (__atomic_load_n(&OffersState, __ATOMIC_ACQUIRE) == OFFERS_KNOWN) {
        *offers = KnownOffers;
        return;
    }
    LookUpOffers(offers);
    if (__atomic_compare_exchange_n(&OffersState, &expected, OFFERS_PUBLISHING, 0, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        KnownOffers = *offers;
        __atomic_store_n(&OffersState, OFFERS_KNOWN, __ATOMIC_RELEASE);
    }
}

int DataSourceFileOfRequest(int systemRequest, char path[PATH_MAX])
{
    char name[FILENAME_MAX + 1] = "";
    size_t length;
    InstallerOffers offers;
    Offers(&offers);
    if (!systemRequest && offers.holdsLock) {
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
    InstallerOffers offers;
    Offers(&offers);
    if (offers.clearCache != NULL)
        offers.clearCache();
    else if (offers.writeProfileString != NULL)
        /* Removing a section that is not there, by absolute name: no lock. */
        offers.writeProfileString("ODBC", NULL, NULL, EmptyFile);
}
