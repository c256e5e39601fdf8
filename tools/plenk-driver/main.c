/* plenk-driver: registers the ODBC driver "MySQL", which PLENK's tag makes
 * its data sources for, with the values of a connector installed under a
 * name of its own. It is built for each bitness of PLENK.dll and sees the
 * registry view of that bitness, as the host that loads that DLL does.
 *
 *   plenk-driver list
 *   plenk-driver register "NAME"
 *   plenk-driver unregister
 *   plenk-driver show
 *   plenk-driver --help | -h | /?
 *   plenk-driver --version
 *
 * Exit status 0 when done, 1 when refused or failed (a line on standard
 * error says why), 2 for a command line it does not take. */
#include "tools/plenk-driver/Console.h"
#include "tools/plenk-driver/DriverRegistry.h"

#define USAGE                                                                                                  \
    "usage:\r\n"                                                                                                \
    "  plenk-driver list              the installed ODBC drivers, one name a line\r\n"                          \
    "  plenk-driver register \"NAME\"   registers the driver \"" ALIAS_NAME                                       \
    "\" with the Driver and Setup of NAME\r\n"                                                                  \
    "  plenk-driver unregister        removes the \"" ALIAS_NAME "\" that register made\r\n"                    \
    "  plenk-driver show              what \"" ALIAS_NAME "\" is, and whether its files exist (exit 0 when it\r\n" \
    "                                 is registered and they do, 1 when not)\r\n"                               \
    "  plenk-driver --help            this text (also -h, /?)\r\n"                                               \
    "  plenk-driver --version         plenk-driver's version\r\n"                                                \
    "This is the " BITNESS " plenk-driver: it sees the drivers of " BITNESS " programs, and serves the " BITNESS   \
    " PLENK.dll; " OTHER_ZIP " serves " OTHER_BITNESS " hosts.\r\n"                                             \
    "Exit status: 0 done, 1 refused or failed (a line on standard error says why), 2 a command line it does\r\n" \
    "not take."

static int Usage(void)
{
    ErrorLine(USAGE, (char*)0);
    return kExitUsage;
}

/* A driver name with blanks given without quotes arrives as several
 * arguments: says how to give it, with the name that they make. */
static int QuoteTheName(int argc, char** argv)
{
    char name[256];
    __SIZE_TYPE__ length = 0;
    int i;
    for (i = 2; i < argc; ++i) {
        const char* part;
        if (i > 2 && length < sizeof name)
            name[length++] = ' ';
        for (part = argv[i]; *part != '\0' && length < sizeof name; ++part)
            name[length++] = *part;
    }
    if (length >= sizeof name) {
        ErrorLine("register takes one driver name, in quotes when it holds blanks: plenk-driver register \"NAME\"",
                  (char*)0);
        return kExitUsage;
    }
    name[length] = '\0';
    ErrorLine("register takes one driver name, in quotes when it holds blanks: plenk-driver register \"", name, "\"",
              (char*)0);
    return kExitUsage;
}

static BOOL IsHelp(const char* argument)
{
    return _stricmp(argument, "--help") == 0 || _stricmp(argument, "-h") == 0 || _stricmp(argument, "/?") == 0;
}

static int Run(int argc, char** argv)
{
    if (argc == 2 && IsHelp(argv[1])) {
        PrintLine(USAGE, (char*)0);
        return kExitDone;
    }
    if (argc == 2 && _stricmp(argv[1], "--version") == 0) {
        PrintLine("plenk-driver (PLENK) " PLENK_VERSION " (" BITNESS ")", (char*)0);
        return kExitDone;
    }
    if (argc == 2 && _stricmp(argv[1], "show") == 0)
        return ShowAlias();
    if (argc == 2 && _stricmp(argv[1], "list") == 0)
        return ListDrivers();
    if (argc == 3 && _stricmp(argv[1], "register") == 0)
        return RegisterAlias(argv[2]);
    if (argc > 3 && _stricmp(argv[1], "register") == 0)
        return QuoteTheName(argc, argv);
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
