/* plenk-driver: registers the ODBC driver "MySQL", which PLENK's tag makes
 * its data sources for, with the values of a connector installed under a
 * name of its own. It is built for each bitness of PLENK.dll and sees the
 * registry view of that bitness, as the host that loads that DLL does.
 *
 *   plenk-driver list
 *   plenk-driver register "NAME"
 *   plenk-driver unregister
 *
 * Exit status 0 when done, 1 when refused or failed (a line on standard
 * error says why), 2 for a command line it does not take. */
#include "tools/plenk-driver/Console.h"
#include "tools/plenk-driver/DriverRegistry.h"

#ifdef _WIN64
#define BITNESS "64-bit"
#else
#define BITNESS "32-bit"
#endif

static int Usage(void)
{
    ErrorLine("usage:\r\n"
              "  plenk-driver list              the installed ODBC drivers, one name a line\r\n"
              "  plenk-driver register \"NAME\"   registers the driver \"" ALIAS_NAME
              "\" with the Driver and Setup of NAME\r\n"
              "  plenk-driver unregister        removes the \"" ALIAS_NAME "\" that register made\r\n"
              "This is the " BITNESS " plenk-driver: it sees the drivers of " BITNESS
              " programs, and serves the " BITNESS " PLENK.dll.",
              (char*)0);
    return kExitUsage;
}

static int Run(int argc, char** argv)
{
    if (argc == 2 && _stricmp(argv[1], "list") == 0)
        return ListDrivers();
    if (argc == 3 && _stricmp(argv[1], "register") == 0)
        return RegisterAlias(argv[2]);
    if (argc == 2 && _stricmp(argv[1], "unregister") == 0)
        return UnregisterAlias();
    return Usage();
}

/* Entry point (/entry:DriverToolStart): no C run-time start-up. */
void __cdecl DriverToolStart(void)
{
    int argc = 0;
    char** argv = 0;
    char** environment = 0;
    StartupInfo startupInfo = {0};
    __getmainargs(&argc, &argv, &environment, 0, &startupInfo);
    ExitProcess((unsigned int)Run(argc, argv));
}
