// A unixODBC configuration of the run's own: ODBCSYSINI points at a fresh
// directory whose odbcinst.ini registers the MySQL driver, so that nothing
// of the system's configuration is read or written.
#ifndef PLENK_BENCH_SANDBOX_H
#define PLENK_BENCH_SANDBOX_H

#include <string>
#include <vector>

// Creates the directory with the given odbcinst.ini, sets ODBCSYSINI, and
// removes it all when the process exits. Returns the directory. It is made in
// $PLENK_BENCH_DIRECTORY where that is set (scripts/bench.sh names one on a
// disk-backed file system, since a commit's fsync is part of what is
// measured), else in the temporary directory.
const std::string& MakeOdbcSandbox(const std::string& driverFileText);

// A directory of its own under the sandbox, with the same odbcinst.ini.
std::string MakeSandboxSubdirectory(const std::string& name, const std::string& driverFileText);

// The driver file of a usual machine: the MySQL driver beside one other.
std::string UsualDriverFile(const std::string& setupLibrary = "");

// The section that the tag's ADD of the README writes for `name`, in
// unixODBC's layout: [name], Driver=MySQL, the six pairs, a blank line.
std::string DataSourceSection(const std::string& name);

// An odbc.ini of `count` data sources: `names` spread evenly among them (each
// as DataSourceSection writes it), the rest of the same shape under names of
// their own.
std::string DataSourceFileText(int count, const std::vector<std::string>& names = {});

#endif
