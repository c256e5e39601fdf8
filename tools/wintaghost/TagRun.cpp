/*
 * Loads a tag library, calls its ProcessTagRequest with a request object that answers from an
 * Attributes store, and turns what the library raises into lines on standard error and a count.
 * RunTag ties it together: it clears the ODBC installer's records, makes the call, catches what is
 * thrown, and only after an error prints the records and, for an ADD, the hints. The clearing has
 * to come first, since records left by an earlier occurrence would otherwise be printed with this
 * one's.
 */
#include "tools/wintaghost/TagRun.h"

#include "tools/taghost/AddAttributes.h"
#include "tools/taghost/HostRequest.h"
#include "tools/wintaghost/Console.h"

// Names and values share one text, and the entries hold offsets rather than pointers because an
// append may move it. Setting DSN to "a" puts the name at 0 and the value at 4; setting dsn to
// "bc" then finds the same entry and moves its value to 6, leaving the old bytes in place until
// Clear.
bool Attributes::Set(const char* name, size_t nameLength, const char* value, size_t valueLength) {
    size_t index = 0;
    while (index < count_ && !EqualsNoCase(name, nameLength, text_.Data() + entries_[index].name)) ++index;
    if (index == count_) {
        if (count_ == capacity_) {
            const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
            // The separate pointer keeps the old array in entries_ when realloc fails, so the
            // destructor still frees it.
            Entry* grown = static_cast<Entry*>(realloc(entries_, capacity * sizeof(Entry)));
            if (grown == nullptr) return false;
            entries_ = grown;
            capacity_ = capacity;
        }
        entries_[count_].name = text_.Length();
        text_.Append(name, nameLength);
        text_.Append("", 1);
        ++count_;
    }
    entries_[index].value = text_.Length();
    text_.Append(value, valueLength);
    text_.Append("", 1);
    // The flag covers the whole program and stays set, so this is false even when an earlier
    // append to another text ran out.
    return !Text::OutOfMemory();
}

const char* Attributes::Find(const char* name) const {
    for (size_t i = 0; i < count_; ++i) {
        if (_stricmp(text_.Data() + entries_[i].name, name) == 0) return text_.Data() + entries_[i].value;
    }
    return nullptr;
}

namespace {

constexpr char kDriverName[] = "MySQL";
constexpr char kDriversKey[] = "Software\\ODBC\\ODBCINST.INI";
constexpr char kDriverKey[] = "Software\\ODBC\\ODBCINST.INI\\MySQL";

// The request object the library sees. It throws a CCFXException* from
// RaiseTagError to end the tag, or returns so that the tag goes on.
class Request : public HostRequest {
public:
    Request(const Attributes& attributes, OnError onError) : attributes_(attributes), onError_(onError) {}

    int errors = 0;

    int IsAttributePresent(const char* name) override { return attributes_.Find(name) != nullptr ? 1 : 0; }
    // An absent attribute reads as "", the same as an empty one; only IsAttributePresent tells the
    // two apart.
    const char* GetAttributeValue(const char* name) override {
        const char* value = attributes_.Find(name);
        return value != nullptr ? value : "";
    }
    void RaiseTagError(const char* error, const char* detail) override {
        // Counted before the throw, because RunTag reads the count after its catch.
        ++errors;
        Text line(error != nullptr ? error : "");
        line.Append(": ");
        line.Append(detail != nullptr ? detail : "");
        ErrorLine(line);
        // What is thrown is a pointer into this object, so the object must outlive the catch;
        // RunTag declares it outside its try block.
        if (onError_ == OnError::Stop) throw &exception_;
    }
    // The library hands our exception back; ending the tag here is ours to do.
    void RaiseHostException(CCFXException* exception) override { throw exception; }

private:
    const Attributes& attributes_;
    OnError onError_;
    CCFXException exception_;
};

// The installer library as the tag library loaded it, found by its name:
// taghost loads none of its own.
typedef RETCODE(__stdcall* InstallerErrorFunction)(WORD number, DWORD* code, char* message, WORD capacity,
                                                    WORD* length);
typedef int(__stdcall* GetConfigModeFunction)(WORD* mode);
constexpr RETCODE kSuccess = 0;
constexpr RETCODE kSuccessWithInfo = 1;
// Windows keeps at most 8 records.
constexpr WORD kMostRecords = 8;

// GetModuleHandleA neither loads the library nor adds a reference, so the handle needs no release;
// null means the installer is not loaded and there are no records to handle.
void* LoadedInstaller() { return GetModuleHandleA("odbccp32.dll"); }

// Any other installer call clears the records; SQLGetConfigMode changes
// nothing else.
void ClearInstallerRecords() {
    void* installer = LoadedInstaller();
    if (installer == nullptr) return;
    auto getConfigMode = reinterpret_cast<GetConfigModeFunction>(GetProcAddress(installer, "SQLGetConfigMode"));
    WORD mode = 0;
    if (getConfigMode != nullptr) getConfigMode(&mode);
}

void PrintInstallerRecords() {
    void* installer = LoadedInstaller();
    if (installer == nullptr) return;
    auto installerError = reinterpret_cast<InstallerErrorFunction>(GetProcAddress(installer, "SQLInstallerError"));
    if (installerError == nullptr) return;
    for (WORD number = 1; number <= kMostRecords; ++number) {
        char message[1024];
        DWORD code = 0;
        WORD length = 0;
        message[0] = '\0';
        // The call is told of 1023 bytes, which leaves the last one for the NUL set below. A
        // message cut to fit comes back as success with information and is still printed.
        const RETCODE result = installerError(number, &code, message, sizeof message - 1, &length);
        if (result != kSuccess && result != kSuccessWithInfo) break;
        message[sizeof message - 1] = '\0';
        // A record is shown on a line of its own.
        for (char* c = message; *c != '\0'; ++c) {
            if (*c == '\n' || *c == '\r') *c = ' ';
        }
        Text line("installer: ");
        line.Append(message);
        ErrorLine(line);
    }
}

bool KeyExists(const char* key, DWORD view) {
    HKEY opened = nullptr;
    // The view flag is merged into the access mask; 0 means the view this process sees by default.
    // Any failure to open counts as no key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, kKeyQueryValue | view, &opened) != 0) return false;
    RegCloseKey(opened);
    return true;
}

#ifdef _WIN64
constexpr char kBitness[] = "64-bit";
constexpr char kOtherBitness[] = "32-bit";
constexpr char kOtherZipArch[] = "x86";
constexpr DWORD kOtherView = kKeyWow64_32;
bool HasOtherView() { return true; }
#else
constexpr char kBitness[] = "32-bit";
constexpr char kOtherBitness[] = "64-bit";
constexpr char kOtherZipArch[] = "x64";
constexpr DWORD kOtherView = kKeyWow64_64;
bool HasOtherView() {
    int wow64 = 0;
    // The return value says only whether the query worked; the answer is in wow64. On 32-bit
    // Windows it is 0, and there is no second view to ask.
    return IsWow64Process(GetCurrentProcess(), &wow64) != 0 && wow64 != 0;
}
#endif

// The tag's texts are fixed and cannot say that the driver is missing, nor
// that it is registered for the programs of the other bitness only, the
// usual mistake on 64-bit Windows.
void ExplainMissingDriver() {
    // With the driver registered in this view, the refusal had another cause and nothing is added.
    if (KeyExists(kDriverKey, 0)) return;
    const bool otherView = HasOtherView();
    Text line("taghost: no driver \"");
    line.Append(kDriverName);
    line.Append("\" is registered in ");
    if (otherView) {
        line.Append("the ");
        line.Append(kBitness);
        line.Append(" registry view, which this ");
        line.Append(kBitness);
        line.Append(" taghost and its PLENK.dll see (HKEY_LOCAL_MACHINE\\");
#ifdef _WIN64
        line.Append(kDriversKey);
#else
        // On 64-bit Windows a 32-bit process that opens Software\ODBC is redirected to this key,
        // so the line names its real place.
        line.Append("Software\\WOW6432Node\\ODBC\\ODBCINST.INI");
#endif
    } else {
        line.Append("the registry (HKEY_LOCAL_MACHINE\\");
        line.Append(kDriversKey);
    }
    line.Append("); ");
    // A driver found only in the other view leaves two ways out, and the line gives both: a host
    // of that bitness, or registering the driver for this one.
    if (otherView && KeyExists(kDriverKey, kOtherView)) {
        line.Append("the ");
        line.Append(kOtherBitness);
        line.Append(" view has one: a ");
        line.Append(kOtherBitness);
        line.Append(" host takes plenk-" PLENK_VERSION "-windows-");
        line.Append(kOtherZipArch);
        line.Append(".zip, and for this ");
        line.Append(kBitness);
        line.Append(" one the plenk-driver.exe beside this taghost registers \"");
        line.Append(kDriverName);
        line.Append("\"");
    } else {
        line.Append("the plenk-driver.exe beside this taghost registers it: plenk-driver register \"NAME\", NAME one "
                    "that plenk-driver list names");
    }
    ErrorLine(line);
}

// A value given bare (SERVER=db instead of SERVER=SERVER=db), named by its
// attribute, never shown.
void ExplainBareValues(const Attributes& attributes) {
    for (const PairAttribute& attribute : kAddAttributes) {
        const char* value = attributes.Find(attribute.name);
        // Absent and empty values are passed over; only a value with text in it can be a bare one.
        if (value == nullptr || value[0] == '\0') continue;
        bool pair = false;
        for (const char* c = value; *c != '\0'; ++c) pair = pair || *c == '=';
        if (pair) continue;
        Text line("taghost: the value of the attribute ");
        line.Append(attribute.name);
        line.Append(" holds no '=': each value is a whole keyword=value pair, such as ");
        line.Append(attribute.name);
        line.Append("=");
        line.Append(attribute.keyword);
        line.Append("=...");
        ErrorLine(line);
    }
}

bool IsAdd(const Attributes& attributes) {
    const char* action = attributes.Find("ACTION");
    return action != nullptr && _stricmp(action, "ADD") == 0;
}

}  // namespace

TagLibrary::TagLibrary(const char* path) {
    if (path[0] == '\0') {
        error_.Append("the path of the tag library is empty");
        return;
    }
    // A bare name would be searched for; the host loads the file beside it.
    Text file;
    bool bare = true;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':') bare = false;
    }
    if (bare) {
        char own[520];
        const DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
        // GetModuleFileNameA returns the buffer's size when it cuts the path, so only a smaller
        // length is a whole path. The loop then drops the file name but keeps the separator:
        // C:\tools\taghost.exe goes from 20 characters to the 9 of C:\tools\.
        size_t directory = length < sizeof own ? length : 0;
        while (directory > 0 && own[directory - 1] != '\\' && own[directory - 1] != '/') --directory;
        file.Append(own, directory);
        file.Append(path);
    } else {
        char full[520];
        // A relative path is made absolute against the current directory, so that LoadLibraryA
        // does not search for it. A return of 0 is a failure and one of 520 or more means the
        // buffer was too small; the path is then used as given.
        const DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
        if (length > 0 && length < sizeof full)
            file.Append(full);
        else
            file.Append(path);
    }
    void* library = LoadLibraryA(file.Data());
    if (library == nullptr) {
        // Read at once, before the appends below make calls that could replace the error code.
        const DWORD reason = GetLastError();
        error_.Append("cannot load the tag library ");
        error_.Append(file);
        error_.Append(": ");
        AppendWindowsError(error_, reason);
        return;
    }
    // The library is not freed again, as entry_ points into its code. A null entry_ makes Loaded()
    // false, and RunTag calls it unchecked, so callers must test Loaded() first.
    entry_ = reinterpret_cast<Entry>(GetProcAddress(library, "ProcessTagRequest"));
    if (entry_ == nullptr) {
        error_.Append("the tag library ");
        error_.Append(file);
        error_.Append(" has no ProcessTagRequest");
    }
}

int RunTag(const TagLibrary& library, const Attributes& attributes, OnError onError) {
    ClearInstallerRecords();
    Request request(attributes, onError);
    try {
        library.ProcessTagRequest()(&request);
    } catch (CCFXException*) {
        // The tag ended on an error already reported.
    } catch (...) {
        // Not the host's: a library that lets its own exception out has ended
        // the tag without a word, which the host reports in its place.
        ErrorLine("taghost: the tag library ended the tag with an exception of its own");
        // Counted like a raised error, so that the caller does not take the occurrence for a
        // success.
        ++request.errors;
    }
    if (request.errors != 0) {
        PrintInstallerRecords();
        if (IsAdd(attributes)) {
            ExplainBareValues(attributes);
            ExplainMissingDriver();
        }
    }
    return request.errors;
}
