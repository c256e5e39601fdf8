// Why an ADD was refused, where neither the tag's fixed texts nor the
// installer's records can say: a driver "MySQL" that the driver file in
// effect lacks, an attribute value that is no keyword=value pair, or a data
// source file refused for its rights, with the way out.
#ifndef PLENK_TOOLS_TAGHOST_REFUSAL_HINTS_H
#define PLENK_TOOLS_TAGHOST_REFUSAL_HINTS_H

#include <string>
#include <vector>

#include "TagHost.h"

namespace taghost {

// For an occurrence that raised an error: when its ACTION is ADD, one line
// for each value of the ADD's attributes that holds no '=' (naming the
// attribute, never its value), DataSourceFileHint()'s line for each of the
// installer's records that has one, then DriverFileHint()'s line. Otherwise none.
std::vector<std::string> RefusedAddHints(const Attributes& attributes, const std::vector<std::string>& records);

// For a setup library's refusal of the data source file that an account
// cannot follow without a command (every account may read the file, or this
// one may not), the way out and the installed document that explains it;
// empty for any other record.
std::string DataSourceFileHint(const std::string& record);

// The lines for the values alone, as above.
std::vector<std::string> PairHints(const Attributes& attributes);

// A line naming the driver file in effect (unixODBC's rule: the directory
// $ODBCSYSINI, else the built-in one; the name $ODBCINSTINI, else
// odbcinst.ini) and the remedy, when it is missing or has no driver "MySQL";
// empty when it has one or cannot be read for another reason.
std::string DriverFileHint();

}  // namespace taghost

#endif
