// The data source that one element of an installer attribute list names, as
// the installer's reader takes it: the keyword DSN without regard to case,
// keyword and name without the blanks around them. The tag and the record
// of the prior state both need the rule; a connector's own ConfigDSN may
// take the name as sent instead, blanks and all.
#ifndef PLENK_INSTALLER_DATA_SOURCE_NAME_H
#define PLENK_INSTALLER_DATA_SOURCE_NAME_H

struct DataSourceNameInElement {
    const char* sent = nullptr;  // everything after the first '='
    const char* sentEnd = nullptr;
    const char* trimmed = nullptr;  // the same without the blanks around it
    const char* trimmedEnd = nullptr;
};

// True when `element` (KEYWORD=VALUE, NUL-terminated) is a DSN element; its
// name, as sent and as trimmed, in `*name`.
bool FindDataSourceName(const char* element, DataSourceNameInElement* name);

#endif
