#include "installer/PriorState.h"

#if defined(PLENK_MACHINE_INSTALLER_LOCK_NAME)

#include "installer/DataSourceName.h"
#include "installer/InstallerRecord.h"
#include "installer/MachineInstallerLock.h"

using namespace platform;

namespace {

constexpr char kDataSourcesKey[] = "Software\\ODBC\\ODBC.INI";
constexpr char kDataSourceList[] = "ODBC Data Sources";
// The record: its time and, for each name, a subkey "1", "2", ... with the
// name, its list entry if it had one, and a copy of its values if its key
// existed; written last, a mark that it is whole. A record without the mark
// was cut short before its request began.
constexpr char kTimeValue[] = "Time";
constexpr char kNameValue[] = "DataSource";
constexpr char kListedValue[] = "Listed";
constexpr char kValuesKey[] = "Values";
constexpr char kCompleteValue[] = "Complete";
constexpr char kEntryFormat[] = "%u";
constexpr DWORD kMostNames = 8;
constexpr UINT kMostSetAside = 99;
constexpr LONG kNotEnoughMemory = 8;
constexpr LONG kInvalidData = 13;
// Registry key names are at most 255 characters.
constexpr DWORD kNameSize = 256;
// The longest a request may run after its record was made, in the 100 ns of
// a FILETIME: a data source written later than that was written by another
// program, and its record no longer describes what the request undid.
constexpr ULONGLONG kLongestRequest = 5ull * 60 * 10000000;
// No data source name holds one of these (SQLValidDSN), nor is it empty.
constexpr char kNotInNames[] = "[]{}(),;?*=!@\\";

constexpr char kRecordFailed[] =
    "The data source's state before the request could not be recorded in HKEY_LOCAL_MACHINE\\" PLENK_PRIOR_STATE_KEY
    "; the request was not made.";
constexpr char kTooManyNames[] =
    "The request names more data sources than their state before it can be recorded for; the request was not made.";
constexpr char kRestoreFailed[] =
    "The record in HKEY_LOCAL_MACHINE\\" PLENK_PRIOR_STATE_KEY
    " of the data sources' state before a failed or interrupted request could neither be put back nor set aside; "
    "the request was not made. Compare the data sources that its subkeys name with what they should be, then "
    "delete the record.";
constexpr char kSetAsideFormat[] =
    "The record in HKEY_LOCAL_MACHINE\\" PLENK_PRIOR_STATE_KEY
    " of the data sources' state before a failed or interrupted request was damaged or could not be put back; it "
    "was set aside as HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBC.INI\\%s. The data sources that its subkeys name "
    "are left as they are: compare them with what they should be, then delete it.";
constexpr char kDropped[] =
    "The record in HKEY_LOCAL_MACHINE\\" PLENK_PRIOR_STATE_KEY
    " of the data sources' state before an interrupted request was not put back: a data source that it names was "
    "written by another program after that request. The data sources are left as they are; the record was "
    "deleted.";
constexpr char kClearFailed[] =
    "The record in HKEY_LOCAL_MACHINE\\" PLENK_PRIOR_STATE_KEY
    " could not be cleared after the request; the next request will put the data source back as it was before it.";

bool Found(LONG status) { return status != ERROR_FILE_NOT_FOUND; }

char Lower(char letter) { return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter; }

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool SameName(const char* left, const char* begin, const char* end) {
    for (; begin < end; ++begin, ++left) {
        if (*left == '\0' || Lower(*left) != Lower(*begin)) return false;
    }
    return *left == '\0';
}

// A name that a data source can have, `length` characters long: not the
// list's, whose key putting it back would delete.
bool IsDataSourceName(const char* name, DWORD length) {
    if (length == 0 || length >= kNameSize || SameName(kDataSourceList, name, name + length)) return false;
    for (DWORD i = 0; i < length; ++i) {
        for (const char* c = kNotInNames; *c != '\0'; ++c) {
            if (name[i] == *c || name[i] == '\0') return false;
        }
    }
    return true;
}

struct Names {
    char name[kMostNames][kNameSize];
    DWORD count = 0;
};

// Adds the name from `begin` to `end` unless it is there already (names
// match without regard to case, as keys do) or no data source can have it:
// the installer refuses such a name without writing. False when full.
bool AddName(Names* names, const char* begin, const char* end) {
    if (!IsDataSourceName(begin, static_cast<DWORD>(end - begin))) return true;
    for (DWORD i = 0; i < names->count; ++i) {
        if (SameName(names->name[i], begin, end)) return true;
    }
    if (names->count == kMostNames) return false;
    char* copy = names->name[names->count++];
    for (; begin < end; ++begin) *copy++ = *begin;
    *copy = '\0';
    return true;
}

// Every name that the request may address; false when there are too many.
bool CollectNames(const char* attributes, Names* names) {
    if (attributes == nullptr) return true;
    for (const char* entry = attributes; *entry != '\0'; entry += __builtin_strlen(entry) + 1) {
        DataSourceNameInElement found;
        if (!FindDataSourceName(entry, &found)) continue;
        if (!AddName(names, found.sent, found.sentEnd) || !AddName(names, found.trimmed, found.trimmedEnd)) {
            return false;
        }
    }
    return true;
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

// A text value of the record, whole and of its type, in `text`; ERROR_FILE_NOT_FOUND
// without it, kInvalidData when it is of another type or too long.
LONG ReadText(HKEY key, const char* name, char (&text)[kNameSize]) {
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND ? status : kInvalidData;
    if (type != REG_SZ) return kInvalidData;
    text[size] = '\0';
    return ERROR_SUCCESS;
}

// Read, set values and make subkeys: no more than a site grants the host's
// account on ODBC.INI.
constexpr REGSAM kKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

LONG CreateKey(HKEY parent, const char* name, SECURITY_ATTRIBUTES* security, HKEY* key) {
    return RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess, security, key, nullptr);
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

// The record's subkey of the data source numbered `index`.
LONG OpenEntry(HKEY record, DWORD index, REGSAM access, HKEY* entry) {
    char name[12];
    wsprintfA(name, sizeof name, kEntryFormat, index + 1);
    return RegOpenKeyExA(record, name, 0, access, entry);
}

// Copies the list entry and the values of `name` from ODBC.INI into the
// record's subkey for it.
LONG WriteState(HKEY dataSources, HKEY record, DWORD index, const char* name) {
    char entryName[12];
    wsprintfA(entryName, sizeof entryName, kEntryFormat, index + 1);
    HKEY entry = nullptr;
    LONG status = CreateKey(record, entryName, nullptr, &entry);
    if (status != ERROR_SUCCESS) return status;
    status = SetText(entry, kNameValue, name);
    HKEY list = nullptr;
    const LONG listOpened = RegOpenKeyExA(dataSources, kDataSourceList, 0, KEY_READ, &list);
    if (status == ERROR_SUCCESS && listOpened == ERROR_SUCCESS) {
        char listed[kNameSize] = "";
        status = ReadText(list, name, listed);
        if (status == ERROR_SUCCESS) status = SetText(entry, kListedValue, listed);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    } else if (status == ERROR_SUCCESS && Found(listOpened)) {
        status = listOpened;
    }
    if (listOpened == ERROR_SUCCESS) RegCloseKey(list);
    HKEY source = nullptr;
    const LONG sourceOpened = RegOpenKeyExA(dataSources, name, 0, KEY_READ, &source);
    if (status == ERROR_SUCCESS && sourceOpened == ERROR_SUCCESS) {
        status = CopyValuesIntoNewKey(source, entry, kValuesKey);
    } else if (status == ERROR_SUCCESS && Found(sourceOpened)) {
        status = sourceOpened;
    }
    if (sourceOpened == ERROR_SUCCESS) RegCloseKey(source);
    RegCloseKey(entry);
    return status;
}

LONG OpenDataSources(HKEY* dataSources) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDataSourcesKey, 0, kKeyAccess, dataSources);
}

// The mark goes first: a deletion cut short leaves a record without it, which
// is only deleted, never one that has lost its copy of the values but would
// still be put back.
LONG DeleteRecord(HKEY dataSources) {
    HKEY record = nullptr;
    const LONG opened = RegOpenKeyExA(dataSources, PLENK_PRIOR_STATE_NAME, 0, KEY_SET_VALUE, &record);
    if (!Found(opened)) return ERROR_SUCCESS;
    if (opened != ERROR_SUCCESS) return opened;
    LONG status = RegDeleteValueA(record, kCompleteValue);
    RegCloseKey(record);
    if (Found(status) && status != ERROR_SUCCESS) return status;
    status = RegDeleteTreeA(dataSources, PLENK_PRIOR_STATE_NAME);
    return Found(status) ? status : ERROR_SUCCESS;
}

// Puts back the data source that the record's `entry` holds, key and list
// entry alike.
LONG PutBack(HKEY dataSources, HKEY entry) {
    char name[kNameSize] = "";
    LONG status = ReadText(entry, kNameValue, name);
    if (status != ERROR_SUCCESS) return status;
    status = RegDeleteTreeA(dataSources, name);
    if (!Found(status)) status = ERROR_SUCCESS;
    HKEY values = nullptr;
    const LONG valuesOpened = RegOpenKeyExA(entry, kValuesKey, 0, KEY_READ, &values);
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
        const LONG read = ReadText(entry, kListedValue, listed);
        status = read == ERROR_SUCCESS ? SetText(list, name, listed) : Found(read) ? read : RegDeleteValueA(list, name);
        if (!Found(status)) status = ERROR_SUCCESS;
        RegCloseKey(list);
    }
    return status;
}

// Whether the record is as this library writes it: its time, and for each
// of its (at least one) data sources a name that a data source can have, a
// list entry of text if any. Sets `*time` and `*count`.
bool IsWellFormed(HKEY record, ULONGLONG* time, DWORD* count) {
    FILETIME written = {};
    DWORD size = sizeof written;
    DWORD type = 0;
    if (RegQueryValueExA(record, kTimeValue, nullptr, &type, reinterpret_cast<BYTE*>(&written), &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof written) {
        return false;
    }
    *time = Ticks(written);
    *count = 0;
    for (DWORD i = 0; i < kMostNames; ++i) {
        HKEY entry = nullptr;
        const LONG opened = OpenEntry(record, i, KEY_READ, &entry);
        if (!Found(opened)) break;
        if (opened != ERROR_SUCCESS) return false;
        char text[kNameSize] = "";
        LONG status = ReadText(entry, kNameValue, text);
        bool good = status == ERROR_SUCCESS && IsDataSourceName(text, static_cast<DWORD>(__builtin_strlen(text)));
        status = ReadText(entry, kListedValue, text);
        good = good && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
        RegCloseKey(entry);
        if (!good) return false;
        ++*count;
    }
    return *count > 0;
}

LONG LastWriteTime(HKEY key, ULONGLONG* time) {
    FILETIME written = {};
    const LONG status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, &written);
    *time = Ticks(written);
    return status;
}

// Whether the data source of the record's `entry` may have been written by
// another program since the interrupted request could have ended: its key,
// or where it has none, the key of the data sources (whose subkeys it
// lists) was written after that.
bool WrittenSince(HKEY dataSources, HKEY entry, ULONGLONG until) {
    char name[kNameSize] = "";
    if (ReadText(entry, kNameValue, name) != ERROR_SUCCESS) return true;
    HKEY source = nullptr;
    const LONG opened = RegOpenKeyExA(dataSources, name, 0, KEY_READ, &source);
    ULONGLONG written = 0;
    LONG status = opened;
    if (opened == ERROR_SUCCESS) {
        status = LastWriteTime(source, &written);
        RegCloseKey(source);
    } else if (!Found(opened)) {
        HKEY values = nullptr;
        // Absent before and after: nothing to put back, whoever wrote.
        if (RegOpenKeyExA(entry, kValuesKey, 0, KEY_READ, &values) != ERROR_SUCCESS) return false;
        RegCloseKey(values);
        status = LastWriteTime(dataSources, &written);
    }
    return status != ERROR_SUCCESS || written > until;
}

// Copies the record whole to the first free set-aside name, then deletes it;
// that name in `setAside`.
LONG SetAside(HKEY dataSources, HKEY record, char (&setAside)[kNameSize]) {
    HLOCAL security = ReadDataSourcesSecurity();
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), security, FALSE};
    LONG status = security == nullptr ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS;
    for (UINT n = 1; n <= kMostSetAside && status == static_cast<LONG>(ERROR_ALREADY_EXISTS); ++n) {
        wsprintfA(setAside, sizeof setAside, PLENK_SET_ASIDE_NAME_FORMAT, n);
        HKEY copy = nullptr;
        DWORD disposition = 0;
        status = RegCreateKeyExA(dataSources, setAside, 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess, &attributes,
                                 &copy, &disposition);
        if (status != ERROR_SUCCESS) break;
        if (disposition == REG_OPENED_EXISTING_KEY) {
            status = static_cast<LONG>(ERROR_ALREADY_EXISTS);
        } else {
            status = RegCopyTreeA(record, nullptr, copy);
            if (status != ERROR_SUCCESS) RegDeleteTreeA(dataSources, setAside);
        }
        RegCloseKey(copy);
    }
    LocalFree(security);
    return status == ERROR_SUCCESS ? DeleteRecord(dataSources) : status;
}

// Sets the record aside and says where in `note`; FALSE when it cannot be.
BOOL SetAsideWithNote(HKEY dataSources, HKEY record, PriorStateNote* note) {
    char setAside[kNameSize] = "";
    if (SetAside(dataSources, record, setAside) != ERROR_SUCCESS) return FALSE;
    wsprintfA(note->text, sizeof note->text, kSetAsideFormat, setAside);
    return TRUE;
}

// Puts back every data source of a whole record, or drops the record when
// another program wrote one of them since; sets it aside when it is damaged
// or cannot be put back.
BOOL UseRecord(HKEY dataSources, HKEY record, PriorStateNote* note) {
    ULONGLONG time = 0;
    DWORD count = 0;
    if (!IsWellFormed(record, &time, &count)) return SetAsideWithNote(dataSources, record, note);
    bool stale = false;
    for (DWORD i = 0; i < count && !stale; ++i) {
        HKEY entry = nullptr;
        if (OpenEntry(record, i, KEY_READ, &entry) != ERROR_SUCCESS) return SetAsideWithNote(dataSources, record, note);
        stale = WrittenSince(dataSources, entry, time + kLongestRequest);
        RegCloseKey(entry);
    }
    if (stale) {
        if (DeleteRecord(dataSources) != ERROR_SUCCESS) return FALSE;
        wsprintfA(note->text, sizeof note->text, "%s", kDropped);
        return TRUE;
    }
    LONG status = ERROR_SUCCESS;
    for (DWORD i = 0; i < count && status == ERROR_SUCCESS; ++i) {
        HKEY entry = nullptr;
        status = OpenEntry(record, i, KEY_READ, &entry);
        if (status == ERROR_SUCCESS) {
            status = PutBack(dataSources, entry);
            RegCloseKey(entry);
        }
    }
    if (status != ERROR_SUCCESS) return SetAsideWithNote(dataSources, record, note);
    return DeleteRecord(dataSources) == ERROR_SUCCESS;
}

}  // namespace

BOOL RestorePriorState(WORD request, PriorStateNote* note) {
    HKEY dataSources = nullptr;
    const LONG opened = OpenDataSources(&dataSources);
    if (!Found(opened)) return TRUE;
    BOOL done = FALSE;
    HKEY record = nullptr;
    LONG status = opened == ERROR_SUCCESS ? RegOpenKeyExA(dataSources, PLENK_PRIOR_STATE_NAME, 0, KEY_READ, &record)
                                          : opened;
    if (!Found(status)) {
        done = TRUE;
    } else if (status == ERROR_SUCCESS) {
        DWORD complete = 0;
        DWORD size = sizeof complete;
        DWORD type = 0;
        status = RegQueryValueExA(record, kCompleteValue, nullptr, &type, reinterpret_cast<BYTE*>(&complete), &size);
        // Without its mark the record was cut short before the request began.
        if (!Found(status)) {
            done = DeleteRecord(dataSources) == ERROR_SUCCESS;
        } else if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof complete && complete == 1) {
            done = UseRecord(dataSources, record, note);
        } else {
            done = SetAsideWithNote(dataSources, record, note);
        }
        RegCloseKey(record);
    }
    if (opened == ERROR_SUCCESS) RegCloseKey(dataSources);
    if (!done) PostInstallerRecord(request, kRestoreFailed);
    return done;
}

BOOL RecordPriorState(WORD request, const char* attributes, PriorStateNote* note) {
    if (!RestorePriorState(request, note)) return FALSE;
    Names names;
    if (!CollectNames(attributes, &names)) {
        PostInstallerRecord(request, kTooManyNames);
        return FALSE;
    }
    // Without a name that a data source can have, the installer refuses the
    // request without writing.
    if (names.count == 0) return TRUE;
    // The record holds the old password: no more accounts may read it than
    // may read ODBC.INI, inside which the installer makes it when it makes
    // the first data source.
    HKEY dataSources = nullptr;
    LONG status = OpenDataSources(&dataSources);
    if (!Found(status)) status = CreateKey(HKEY_LOCAL_MACHINE, kDataSourcesKey, nullptr, &dataSources);
    HLOCAL security = status == ERROR_SUCCESS ? ReadDataSourcesSecurity() : nullptr;
    SECURITY_ATTRIBUTES attributesOfRecord = {sizeof(SECURITY_ATTRIBUTES), security, FALSE};
    HKEY record = nullptr;
    if (status == ERROR_SUCCESS) {
        status = security == nullptr ? ERROR_ACCESS_DENIED
                                     : CreateKey(dataSources, PLENK_PRIOR_STATE_NAME, &attributesOfRecord, &record);
    }
    LocalFree(security);
    if (status == ERROR_SUCCESS) {
        FILETIME now = {};
        GetSystemTimeAsFileTime(&now);
        status = RegSetValueExA(record, kTimeValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&now), sizeof now);
        for (DWORD i = 0; i < names.count && status == ERROR_SUCCESS; ++i) {
            status = WriteState(dataSources, record, i, names.name[i]);
        }
        const DWORD complete = 1;
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExA(record, kCompleteValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&complete),
                                    sizeof complete);
        }
        RegCloseKey(record);
    }
    if (status == ERROR_SUCCESS) {
        RegCloseKey(dataSources);
        return TRUE;
    }
    if (status != ERROR_SUCCESS && dataSources != nullptr) {
        DeleteRecord(dataSources);
        RegCloseKey(dataSources);
    }
    PostInstallerRecord(request, kRecordFailed);
    return FALSE;
}

BOOL ClearPriorState(WORD request) {
    HKEY dataSources = nullptr;
    LONG status = OpenDataSources(&dataSources);
    if (status == ERROR_SUCCESS) {
        status = DeleteRecord(dataSources);
        RegCloseKey(dataSources);
    }
    if (status == ERROR_SUCCESS || !Found(status)) return TRUE;
    PostInstallerRecord(request, kClearFailed);
    return FALSE;
}

#endif
