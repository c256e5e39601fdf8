// The attributes that the tag's ADD passes on, each with the keyword that
// MariaDB Connector/ODBC (and MySQL's own driver) reads for it, in the order
// the tag reads them. Shared by both taghosts, so it uses no library header.
#pragma once

struct PairAttribute {
    const char* name;
    const char* keyword;
};

constexpr PairAttribute kAddAttributes[] = {{"DSN", "DSN"},      {"SERVER", "SERVER"}, {"DATABASE", "DATABASE"},
                                            {"USERNAME", "UID"}, {"PASSWORD", "PWD"},  {"PORT", "PORT"},
                                            {"OPTION", "OPTION"}};
