// Whether a system data source of a given name is still configured.
#ifndef PLENK_TAG_SYSTEM_DATA_SOURCE_H
#define PLENK_TAG_SYSTEM_DATA_SOURCE_H

// True when the list element `dsnElement` (the DSN attribute's keyword=value
// pair) names a system data source that exists. The keyword is DSN without
// regard to case; keyword and name are taken without the blanks around them,
// as the installer's reader takes them. An element that names no data source,
// an empty name, a name holding a backslash, the data source list's own name,
// and a failed look-up all answer false.
bool SystemDataSourceExists(const char* dsnElement);

#endif
