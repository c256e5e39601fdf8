// A unixODBC configuration of the run's own: ODBCSYSINI points at a fresh
// directory whose odbcinst.ini registers the MySQL driver, so that nothing
// of the system's configuration is read or written.
#ifndef PLENK_BENCH_SANDBOX_H
#define PLENK_BENCH_SANDBOX_H

#include <string>

// Creates the directory with the given odbcinst.ini, sets ODBCSYSINI, and
// removes it all when the process exits. Returns the directory.
const std::string& MakeOdbcSandbox(const std::string& driverFileText);

// The driver file of a usual machine: the MySQL driver beside one other.
std::string UsualDriverFile(const std::string& setupLibrary = "");

#endif
