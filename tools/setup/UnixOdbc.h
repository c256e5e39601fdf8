/* unixODBC's installer as the setup library reaches it while ConfigDSN runs.
 *
 * Since 2.3.13 SQLConfigDataSource holds unixODBC's configuration lock, a
 * non-recursive mutex, while it calls ConfigDSN, and most installer
 * functions take that lock: called from here they would wait for ever. So
 * the library calls only what takes no lock (the two file-name functions and
 * SQLPostInstallerError), and looks up at run time, in the copy of
 * libodbcinst that it was bound to, what only some versions have. */
#ifndef PLENK_TOOLS_SETUP_UNIX_ODBC_H
#define PLENK_TOOLS_SETUP_UNIX_ODBC_H

#include <limits.h>

/* Names the data source file that a request writes: the system's for a
 * system request, else the one of unixODBC's configuration mode. Where the
 * configuration mode cannot be asked for without the lock (2.3.13 and
 * later), every request counts as a system request, the only kind the tag
 * makes. 0 when unixODBC names none. */
int DataSourceFileOfRequest(int systemRequest, char path[PATH_MAX]);

/* After a commit: libodbcinst serves the values it has read from a cache for
 * some twenty seconds; a connector reads its settings through it. */
void ClearInstallerValueCache(void);

#endif
