#include "installer/PriorState.h"

#if defined(PLENK_MACHINE_INSTALLER_LOCK_NAME)

#include "installer/InstallerRecord.h"
#include "installer/MachineInstallerLock.h"

using namespace platform;

namespace {

constexpr char kDataSourcesKey[] = "Software\\ODBC\\ODBC.INI";
constexpr char kDataSourceList[] = "ODBC Data Sources";
// The record: the data source's name, its list entry if it had one, a copy
// of its values if its key existed, and, written last, a mark that it is
// whole. A record without the mark was cut short before its request began.
constexpr char kNameValue[] = "DataSource";
constexpr char kListedValue[] = "Listed";
constexpr char kValuesKey[] = "Values";
constexpr char kCompleteValue[] = "Complete";
constexpr LONG kNotEnoughMemory = 8;
// Registry key names are at most 255 characters.
constexpr DWORD kNameSize = 256;

constexpr char kRecordFailed[] =
    "The data source's state before the request could not be recorded in HKEY_LOCAL_MACHINE\\" PLENK_PRIOR_STATE_KEY
    "; the request was not made.";
constexpr char kRestoreFailed[] =
    "The data source could not be put back as it was before a failed or interrupted request, from its record in "
    "HKEY_LOCAL_MACHINE\\" PLENK_PRIOR_STATE_KEY "; the record is kept for the next request.";
constexpr char kClearFailed[] =
    "The record in HKEY_LOCAL_MACHINE\\" PLENK_PRIOR_STATE_KEY
    " could not be cleared after the request; the next request will put the data source back as it was before it.";

bool Found(LONG status) { return status != ERROR_FILE_NOT_FOUND; }

char Lower(char letter) { return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter; }

// The value of the DSN attribute in a list of NAME=VALUE entries that ends
// with an empty one; null without one.
const char* DataSourceName(const char* attributes) {
    if (attributes == nullptr) return nullptr;
    for (const char* entry = attributes; *entry != '\0'; entry += __builtin_strlen(entry) + 1) {
        if (Lower(entry[0]) == 'd' && Lower(entry[1]) == 's' && Lower(entry[2]) == 'n' && entry[3] == '=') {
            return entry + 4;
        }
    }
    return nullptr;
}

LONG CopyValues(HKEY from, HKEY to) {
    DWORD count = 0;
    DWORD maxName = 0;
    DWORD maxData = 0;
    LONG status = RegQueryInfoKeyA(from, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName,
                                   &maxData, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // Room for a name's multibyte form, whose length the key counts in characters.
    const DWORD nameSize = maxName * 2 + 2;
    auto* name = static_cast<char*>(LocalAlloc(LMEM_FIXED, nameSize + maxData + 2));
    if (name == nullptr) return kNotEnoughMemory;
    BYTE* data = reinterpret_cast<BYTE*>(name + nameSize);
    for (DWORD i = 0; i < count && status == ERROR_SUCCESS; ++i) {
        DWORD nameLength = nameSize;
        DWORD dataLength = maxData + 2;
        DWORD type = 0;
        status = RegEnumValueA(from, i, name, &nameLength, nullptr, &type, data, &dataLength);
        if (status == ERROR_SUCCESS) status = RegSetValueExA(to, name, 0, type, data, dataLength);
    }
    LocalFree(name);
    return status;
}

LONG SetText(HKEY key, const char* name, const char* text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(__builtin_strlen(text) + 1));
}

LONG CreateKey(HKEY parent, const char* name, SECURITY_ATTRIBUTES* security, HKEY* key) {
    return RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, security, key, nullptr);
}

// Copies the values of `from` into `parent`'s subkey `name`, made for them.
LONG CopyValuesIntoNewKey(HKEY from, HKEY parent, const char* name) {
    HKEY to = nullptr;
    LONG status = CreateKey(parent, name, nullptr, &to);
    if (status == ERROR_SUCCESS) {
        status = CopyValues(from, to);
        RegCloseKey(to);
    }
    return status;
}

// Copies the list entry and the values of `name` from ODBC.INI into `record`.
LONG WriteState(HKEY record, const char* name) {
    LONG status = SetText(record, kNameValue, name);
    HKEY dataSources = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDataSourcesKey, 0, KEY_READ, &dataSources);
    if (status != ERROR_SUCCESS || !Found(opened)) return status;
    if (opened != ERROR_SUCCESS) return opened;
    HKEY list = nullptr;
    status = RegOpenKeyExA(dataSources, kDataSourceList, 0, KEY_READ, &list);
    if (status == ERROR_SUCCESS) {
        char listed[kNameSize] = "";
        DWORD size = sizeof listed - 1;
        DWORD type = 0;
        status = RegQueryValueExA(list, name, nullptr, &type, reinterpret_cast<BYTE*>(listed), &size);
        if (status == ERROR_SUCCESS) status = SetText(record, kListedValue, listed);
        RegCloseKey(list);
    }
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    HKEY source = nullptr;
    const LONG sourceOpened = RegOpenKeyExA(dataSources, name, 0, KEY_READ, &source);
    if (status == ERROR_SUCCESS && sourceOpened == ERROR_SUCCESS) {
        status = CopyValuesIntoNewKey(source, record, kValuesKey);
    } else if (status == ERROR_SUCCESS && Found(sourceOpened)) {
        status = sourceOpened;
    }
    if (sourceOpened == ERROR_SUCCESS) RegCloseKey(source);
    RegCloseKey(dataSources);
    return status;
}

// The mark goes first: a deletion cut short leaves a record without it, which
// is only deleted, never one that has lost its copy of the values but would
// still be put back.
LONG DeleteRecord() {
    HKEY record = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLENK_PRIOR_STATE_KEY, 0, KEY_SET_VALUE, &record);
    if (!Found(opened)) return ERROR_SUCCESS;
    if (opened != ERROR_SUCCESS) return opened;
    LONG status = RegDeleteValueA(record, kCompleteValue);
    RegCloseKey(record);
    if (Found(status) && status != ERROR_SUCCESS) return status;
    status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, PLENK_PRIOR_STATE_KEY);
    return Found(status) ? status : ERROR_SUCCESS;
}

// Puts back the data source that `record` holds, key and list entry alike.
LONG PutBack(HKEY record) {
    char name[kNameSize] = "";
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    LONG status = RegQueryValueExA(record, kNameValue, nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    if (status != ERROR_SUCCESS) return status;
    HKEY dataSources = nullptr;
    status = CreateKey(HKEY_LOCAL_MACHINE, kDataSourcesKey, nullptr, &dataSources);
    if (status != ERROR_SUCCESS) return status;
    status = RegDeleteTreeA(dataSources, name);
    if (!Found(status)) status = ERROR_SUCCESS;
    HKEY values = nullptr;
    const LONG valuesOpened = RegOpenKeyExA(record, kValuesKey, 0, KEY_READ, &values);
    if (status == ERROR_SUCCESS && valuesOpened == ERROR_SUCCESS) {
        status = CopyValuesIntoNewKey(values, dataSources, name);
    } else if (status == ERROR_SUCCESS && Found(valuesOpened)) {
        status = valuesOpened;
    }
    if (valuesOpened == ERROR_SUCCESS) RegCloseKey(values);
    HKEY list = nullptr;
    if (status == ERROR_SUCCESS) status = CreateKey(dataSources, kDataSourceList, nullptr, &list);
    if (status == ERROR_SUCCESS) {
        char listed[kNameSize] = "";
        size = sizeof listed - 1;
        const LONG read = RegQueryValueExA(record, kListedValue, nullptr, &type, reinterpret_cast<BYTE*>(listed), &size);
        status = read == ERROR_SUCCESS ? SetText(list, name, listed) : Found(read) ? read : RegDeleteValueA(list, name);
        if (!Found(status)) status = ERROR_SUCCESS;
        RegCloseKey(list);
    }
    RegCloseKey(dataSources);
    return status;
}

}  // namespace

BOOL RestorePriorState(WORD request) {
    HKEY record = nullptr;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, PLENK_PRIOR_STATE_KEY, 0, KEY_READ, &record);
    if (!Found(status)) return TRUE;
    if (status == ERROR_SUCCESS) {
        DWORD complete = 0;
        DWORD size = sizeof complete;
        DWORD type = 0;
        status = RegQueryValueExA(record, kCompleteValue, nullptr, &type, reinterpret_cast<BYTE*>(&complete), &size);
        // Without its mark the record was cut short before the request began.
        status = status == ERROR_SUCCESS ? PutBack(record) : Found(status) ? status : ERROR_SUCCESS;
        RegCloseKey(record);
    }
    if (status == ERROR_SUCCESS) status = DeleteRecord();
    if (status == ERROR_SUCCESS) return TRUE;
    PostInstallerRecord(request, kRestoreFailed);
    return FALSE;
}

BOOL RecordPriorState(WORD request, const char* attributes) {
    if (!RestorePriorState(request)) return FALSE;
    const char* name = DataSourceName(attributes);
    // Without a name, or with one no key can have, the installer refuses the
    // request without writing.
    if (name == nullptr || *name == '\0' || __builtin_strlen(name) >= kNameSize) return TRUE;
    // The record holds the old password: no more accounts may read it than
    // may read ODBC.INI.
    HLOCAL security = ReadDataSourcesSecurity();
    SECURITY_ATTRIBUTES attributesOfRecord = {sizeof(SECURITY_ATTRIBUTES), security, FALSE};
    HKEY record = nullptr;
    LONG status = security == nullptr ? ERROR_ACCESS_DENIED
                                      : CreateKey(HKEY_LOCAL_MACHINE, PLENK_PRIOR_STATE_KEY, &attributesOfRecord, &record);
    LocalFree(security);
    if (status == ERROR_SUCCESS) {
        status = WriteState(record, name);
        const DWORD complete = 1;
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExA(record, kCompleteValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&complete),
                                    sizeof complete);
        }
        RegCloseKey(record);
    }
    if (status == ERROR_SUCCESS) return TRUE;
    DeleteRecord();
    PostInstallerRecord(request, kRecordFailed);
    return FALSE;
}

BOOL ClearPriorState(WORD request) {
    if (DeleteRecord() == ERROR_SUCCESS) return TRUE;
    PostInstallerRecord(request, kClearFailed);
    return FALSE;
}

#endif
