// Whether a system data source of a given name may still be configured.
#ifndef PLENK_TAG_SYSTEM_DATA_SOURCE_H
#define PLENK_TAG_SYSTEM_DATA_SOURCE_H

// True when the list element `dsnElement` (the DSN attribute's keyword=value
// pair) names a system data source that exists, or whose existence cannot be
// told: its key is there, or opening it for reading failed for another reason
// than its absence (access denied, a file that cannot be read). The keyword is
// DSN without regard to case; keyword and name are taken without the blanks
// around them, as the installer's reader takes them. An element that names no
// data source, an empty name, a name holding a backslash, the data source
// list's own name, and a key that is not found all answer false.
bool SystemDataSourceMayExist(const char* dsnElement);

#endif
