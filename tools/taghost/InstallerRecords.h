// The error records of the ODBC installer library that the tag library has
// loaded into the process. taghost loads no installer of its own: before the
// tag library first loads one there are no records to read.
#ifndef PLENK_TOOLS_TAGHOST_INSTALLER_RECORDS_H
#define PLENK_TOOLS_TAGHOST_INSTALLER_RECORDS_H

#include <string>
#include <vector>

namespace taghost {

// Empties the records, so that those there after the next occurrence of the
// tag are that occurrence's own.
void ClearInstallerRecords();

// The message of each record there now, oldest first, each on one line.
std::vector<std::string> InstallerRecords();

}  // namespace taghost

#endif
