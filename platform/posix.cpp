// Linux stand-ins for the Win32 operations the library uses:
//   registry key of an installed driver  a section of unixODBC's odbcinst.ini
//   registry key of a system data source a section of unixODBC's odbc.ini
//   system directory                     the directory of the system's libodbcinst (a build setting)
//   LoadLibraryA and the rest            dlopen, dlsym, dlclose, dlinfo
//   version.dll                          built in: versions come from the real file name (libodbcinst.so.2.0.0)
//   MessageBoxA                          one line on standard error
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "platform/Platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PLENK_SYSTEM_DIRECTORY
#error "PLENK_SYSTEM_DIRECTORY names the directory of the system's libodbcinst"
#endif
#ifndef PLENK_ODBC_SYSCONFDIR
#error "PLENK_ODBC_SYSCONFDIR names unixODBC's built-in directory of odbcinst.ini"
#endif

namespace platform {
namespace {

// Handles that stand for things that are not dlopen handles.
char gDriverKey;
char gDataSourceKey;
char gMainProgram;
char gVersionLibrary;

HKEY DriverKeyHandle() { return reinterpret_cast<HKEY>(&gDriverKey); }
HKEY DataSourceKeyHandle() { return reinterpret_cast<HKEY>(&gDataSourceKey); }
HMODULE MainProgramHandle() { return reinterpret_cast<HMODULE>(&gMainProgram); }
HMODULE VersionLibraryHandle() { return reinterpret_cast<HMODULE>(&gVersionLibrary); }

// ---- Registry keys: sections of unixODBC's ini files ----

constexpr char kDriversKeyPrefix[] = "Software\\ODBC\\ODBCINST.INI\\";
constexpr char kDataSourcesKeyPrefix[] = "Software\\ODBC\\ODBC.INI\\";

// unixODBC's rule: directory $ODBCSYSINI, else its built-in one; the drivers
// in $ODBCINSTINI, else odbcinst.ini; the system data sources in odbc.ini.
// A variable that is set counts, even when it is empty.
bool IniFilePath(char* path, size_t size, const char* fileVariable, const char* fileName) {
    const char* directory = getenv("ODBCSYSINI");
    if (directory == nullptr) directory = PLENK_ODBC_SYSCONFDIR;
    const char* name = fileVariable != nullptr ? getenv(fileVariable) : nullptr;
    if (name == nullptr) name = fileName;
    const size_t directoryLength = strlen(directory);
    const size_t nameLength = strlen(name);
    if (directoryLength + 1 + nameLength >= size) return false;
    memcpy(path, directory, directoryLength);
    path[directoryLength] = '/';
    memcpy(path + directoryLength + 1, name, nameLength + 1);
    return true;
}

// unixODBC reads its files in pieces of at most this many bytes (fgets into a
// buffer of 1000): a longer line goes on as pieces of its own, which start
// every kIniPieceLength bytes from the start of the line. A piece is text up
// to its first NUL.
constexpr ptrdiff_t kIniPieceLength = 999;

// An open file's bytes, read a block at a time into a buffer of its own: one
// read holds a driver file of a hundred drivers, as each read costs more than
// scanning the bytes it brings. A refill keeps the bytes from a given offset
// on, so that the piece being looked at stays whole (a piece is shorter than
// the buffer).
struct IniText {
    explicit IniText(int file) : fd(file) {}

    // Moves the bytes from `keep` to the front and reads more after them;
    // false when none came (end of file, or an error, which ends it too).
    bool Refill(ptrdiff_t keep) {
        length -= keep;
        if (keep != 0 && length != 0) memmove(bytes, bytes + keep, static_cast<size_t>(length));
        for (;;) {
            const ssize_t count = read(fd, bytes + length, sizeof bytes - static_cast<size_t>(length));
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) ended = true;
            if (count > 0) length += count;
            return count > 0;
        }
    }

    int fd;
    bool ended = false;
    ptrdiff_t length = 0;
    char bytes[16384];
};

// unixODBC trims with the C library's isspace.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A name that a header can carry: the reader trims the blanks around a
// header's name and ends it at the first ']', so a section with either never
// matches.
bool IsHeaderName(const char* section, size_t length) {
    return !IsBlank(section[0]) && !IsBlank(section[length - 1]) && memchr(section, ']', length) == nullptr &&
           memchr(section, '\n', length) == nullptr;
}

// The header at `header` ('[') names `section`: the name runs to the first
// ']', NUL or newline, or to `limit`, without the blanks around it, compared
// without regard to case. False with `more` set when that cannot be told
// from the bytes read so far.
bool HeaderNames(const IniText& text, ptrdiff_t header, ptrdiff_t limit, const char* section, size_t sectionLength,
                 bool& more) {
    const char* end = text.bytes + (limit < text.length ? limit : text.length);
    const bool whole = text.ended || limit <= text.length;  // nothing of the piece lies beyond `end`
    const char* name = text.bytes + header + 1;
    while (name < end && *name != '\n' && IsBlank(*name)) ++name;
    if (static_cast<size_t>(end - name) < sectionLength) {
        more = !whole;
        return false;
    }
    if (strncasecmp(name, section, sectionLength) != 0) return false;
    const char* after = name + sectionLength;
    while (after < end && *after != '\n' && IsBlank(*after)) ++after;
    if (after == end) {
        more = !whole;
        return whole;
    }
    return *after == ']' || *after == '\0' || *after == '\n';
}

// Before the first header only blank and comment lines may stand, and that
// header starts its piece. Leaves `at` at the first header and `lineStart`
// at the start of its line; false when the reader finds no section.
bool FindFirstHeader(IniText& text, ptrdiff_t& at, ptrdiff_t& lineStart) {
    for (;;) {
        const ptrdiff_t available = text.length - at;
        const ptrdiff_t span = available < kIniPieceLength ? available : kIniPieceLength;
        const void* newline = memchr(text.bytes + at, '\n', static_cast<size_t>(span));
        if (newline == nullptr && span < kIniPieceLength && !text.ended) {
            lineStart -= at;
            text.Refill(at);
            at = 0;
            continue;
        }
        if (span == 0) return false;
        if (text.bytes[at] == '[') return true;
        const ptrdiff_t end = newline != nullptr ? static_cast<const char*>(newline) - text.bytes + 1 : at + span;
        ptrdiff_t first = at;
        while (first < end && IsBlank(text.bytes[first])) ++first;
        if (first < end && text.bytes[first] != '\0' && text.bytes[first] != '#' && text.bytes[first] != ';') {
            return false;
        }
        if (newline != nullptr) lineStart = end;
        at = end;
    }
}

// True when the file has a section `section`, as unixODBC's reader finds
// sections: after the first header, a piece whose first non-blank byte is
// '[' is a header. Only the '[' bytes are looked at closely: the text before
// one is blank back to the start of its piece, which is found from the last
// newline before it.
bool HasSection(int fd, const char* section) {
    const size_t sectionLength = strlen(section);
    if (!IsHeaderName(section, sectionLength)) return false;
    IniText text(fd);
    ptrdiff_t at = 0;
    ptrdiff_t lineStart = 0;
    if (!FindFirstHeader(text, at, lineStart)) return false;
    for (;;) {
        const void* bracket = memchr(text.bytes + at, '[', static_cast<size_t>(text.length - at));
        const ptrdiff_t found = bracket != nullptr ? static_cast<const char*>(bracket) - text.bytes : text.length;
        const void* newline = memrchr(text.bytes + at, '\n', static_cast<size_t>(found - at));
        if (newline != nullptr) lineStart = static_cast<const char*>(newline) - text.bytes + 1;
        const ptrdiff_t pieceStart = lineStart + (found - lineStart) / kIniPieceLength * kIniPieceLength;
        if (bracket == nullptr) {
            if (text.ended) return false;
            // Keep the piece that the next bytes may continue.
            lineStart -= pieceStart;
            at = found - pieceStart;
            if (!text.Refill(pieceStart) && at == text.length) return false;
            continue;
        }
        ptrdiff_t first = pieceStart;
        while (first < found && IsBlank(text.bytes[first])) ++first;
        bool more = false;
        if (first == found &&
            HeaderNames(text, found, pieceStart + kIniPieceLength, section, sectionLength, more)) {
            return true;
        }
        if (more) {
            lineStart -= pieceStart;
            at = found - pieceStart;
            text.Refill(pieceStart);
            continue;
        }
        at = found + 1;
    }
}

// A key whose section is `section` in the file of the given rule. Full access
// to a key means that its file may be written as well as read.
LONG OpenSectionKey(const char* fileVariable, const char* fileName, const char* section, REGSAM access) {
    if (*section == '\0' || strchr(section, '\\') != nullptr) return ERROR_FILE_NOT_FOUND;
    char path[PATH_MAX];
    if (!IniFilePath(path, sizeof path, fileVariable, fileName)) return ERROR_FILE_NOT_FOUND;
    const int mode = (access & 0x2) != 0 ? O_RDWR : O_RDONLY;  // KEY_SET_VALUE
    const int fd = open(path, mode | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    const bool present = HasSection(fd, section);
    close(fd);
    return present ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// ---- Module file names ----

// Copies as Win32 does: at most size - 1 characters and a NUL; the result is
// the length copied, or size when the name was cut.
DWORD CopyName(const char* name, char* buffer, DWORD size) {
    if (size == 0) return 0;
    const size_t length = strlen(name);
    const size_t copied = length < size ? length : size - 1;
    memcpy(buffer, name, copied);
    buffer[copied] = '\0';
    return length < size ? static_cast<DWORD>(length) : size;
}

// The loader keeps a name found through a relative directory as it was found,
// relative to the working directory of that moment. Its absolute form is
// fixed when the module is loaded: the host may change directory before the
// name is asked for.
struct RelativeModuleName {
    void* module;
    char loaderName[PATH_MAX];
    char absolutePath[PATH_MAX];
};
constexpr int kRelativeModuleNames = 8;
RelativeModuleName gRelativeModuleNames[kRelativeModuleNames];
int gNextRelativeModuleName;
pthread_mutex_t gRelativeModuleNamesLock = PTHREAD_MUTEX_INITIALIZER;

// The loader's name of a module, or null.
const char* LoaderName(void* module) {
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
        map->l_name[0] == '\0') {
        return nullptr;
    }
    return map->l_name;
}

RelativeModuleName* FindRelativeModuleName(void* module, const char* loaderName) {
    for (RelativeModuleName& entry : gRelativeModuleNames) {
        if (entry.module == module && strcmp(entry.loaderName, loaderName) == 0) return &entry;
    }
    return nullptr;
}

// Called for every module loaded; a module loaded again keeps its first path.
void RememberWhereLoaded(void* module) {
    const char* loaderName = LoaderName(module);
    if (loaderName == nullptr || loaderName[0] == '/' || strlen(loaderName) >= PATH_MAX) return;
    char directory[PATH_MAX];
    if (getcwd(directory, sizeof directory) == nullptr) return;
    pthread_mutex_lock(&gRelativeModuleNamesLock);
    if (FindRelativeModuleName(module, loaderName) == nullptr) {
        RelativeModuleName& entry = gRelativeModuleNames[gNextRelativeModuleName];
        gNextRelativeModuleName = (gNextRelativeModuleName + 1) % kRelativeModuleNames;
        const int length = snprintf(entry.absolutePath, sizeof entry.absolutePath, "%s/%s", directory, loaderName);
        if (length > 0 && static_cast<size_t>(length) < sizeof entry.absolutePath) {
            entry.module = module;
            memcpy(entry.loaderName, loaderName, strlen(loaderName) + 1);
        } else {
            entry.module = nullptr;
        }
    }
    pthread_mutex_unlock(&gRelativeModuleNamesLock);
}

// ---- The built-in version library ----

// What GetFileVersionInfoA writes: a marker and the fixed record.
struct VersionInfoBlock {
    char marker[8];
    VS_FIXEDFILEINFO fixed;
};
constexpr char kVersionMarker[8] = "PLENKVI";
constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BDu;

// The version that the real file name carries after its first ".so.": one to
// four dot-separated decimal numbers, each at most 65535.
bool FileVersionOf(const char* path, VS_FIXEDFILEINFO* fixed) {
    char resolved[PATH_MAX];
    if (path == nullptr || realpath(path, resolved) == nullptr) return false;
    const char* baseName = strrchr(resolved, '/');
    baseName = baseName == nullptr ? resolved : baseName + 1;
    const char* cursor = strstr(baseName, ".so.");
    if (cursor == nullptr) return false;
    cursor += 4;
    DWORD parts[4] = {0, 0, 0, 0};
    int count = 0;
    for (;;) {
        if (count == 4 || *cursor < '0' || *cursor > '9') return false;
        DWORD value = 0;
        while (*cursor >= '0' && *cursor <= '9') {
            value = value * 10 + static_cast<DWORD>(*cursor - '0');
            if (value > 65535) return false;
            ++cursor;
        }
        parts[count++] = value;
        if (*cursor == '\0') break;
        if (*cursor != '.') return false;
        ++cursor;
    }
    memset(fixed, 0, sizeof *fixed);
    fixed->dwSignature = kFixedFileInfoSignature;
    fixed->dwStrucVersion = 0x00010000u;
    fixed->dwFileVersionMS = parts[0] << 16 | parts[1];
    fixed->dwFileVersionLS = parts[2] << 16 | parts[3];
    return true;
}

DWORD WINAPI VersionInfoSize(const char* fileName, DWORD* handle) {
    if (handle != nullptr) *handle = 0;
    VS_FIXEDFILEINFO fixed;
    return FileVersionOf(fileName, &fixed) ? sizeof(VersionInfoBlock) : 0;
}

BOOL WINAPI VersionInfo(const char* fileName, DWORD, DWORD length, void* data) {
    VersionInfoBlock block;
    if (data == nullptr || length < sizeof block || !FileVersionOf(fileName, &block.fixed)) return FALSE;
    memcpy(block.marker, kVersionMarker, sizeof block.marker);
    memcpy(data, &block, sizeof block);
    return TRUE;
}

BOOL WINAPI VersionQueryValue(const void* data, const char* subBlock, void** buffer, UINT* length) {
    if (data == nullptr || subBlock == nullptr || strcmp(subBlock, "\\") != 0) return FALSE;
    auto* block = static_cast<VersionInfoBlock*>(const_cast<void*>(data));
    if (memcmp(block->marker, kVersionMarker, sizeof block->marker) != 0) return FALSE;
    *buffer = &block->fixed;
    *length = sizeof block->fixed;
    return TRUE;
}

// ---- Writing: moved files and the message line ----

// Writes every byte unless the file refuses one.
bool WriteAll(int fd, const char* bytes, size_t count) {
    for (size_t written = 0; written < count;) {
        const ssize_t step = write(fd, bytes + written, count - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        written += static_cast<size_t>(step);
    }
    return true;
}

// ---- Moving files ----

bool CopyFileContents(const char* from, const char* to) {
    const int source = open(from, O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    struct stat status;
    bool copied = fstat(source, &status) == 0;
    const int target = copied ? open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, status.st_mode & 07777) : -1;
    copied = target >= 0;
    char buffer[65536];
    while (copied) {
        const ssize_t count = read(source, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            copied = count == 0;
            break;
        }
        copied = WriteAll(target, buffer, static_cast<size_t>(count));
    }
    if (target >= 0 && close(target) != 0) copied = false;
    close(source);
    if (!copied && target >= 0) unlink(to);
    return copied;
}

}  // namespace

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD, REGSAM access, HKEY* result) {
    if (root != HKEY_LOCAL_MACHINE || subKey == nullptr) return ERROR_FILE_NOT_FOUND;
    const size_t driversLength = sizeof kDriversKeyPrefix - 1;
    const size_t dataSourcesLength = sizeof kDataSourcesKeyPrefix - 1;
    LONG status = ERROR_FILE_NOT_FOUND;
    HKEY key = nullptr;
    if (strncasecmp(subKey, kDriversKeyPrefix, driversLength) == 0) {
        status = OpenSectionKey("ODBCINSTINI", "odbcinst.ini", subKey + driversLength, access);
        key = DriverKeyHandle();
    } else if (strncasecmp(subKey, kDataSourcesKeyPrefix, dataSourcesLength) == 0) {
        status = OpenSectionKey(nullptr, "odbc.ini", subKey + dataSourcesLength, access);
        key = DataSourceKeyHandle();
    }
    if (status == ERROR_SUCCESS) *result = key;
    return status;
}

LONG RegCloseKey(HKEY key) {
    return key == DriverKeyHandle() || key == DataSourceKeyHandle() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

HMODULE LoadLibraryA(const char* fileName) {
    if (fileName == nullptr) return nullptr;
    if (strcmp(fileName, PLENK_VERSION_LIBRARY_NAME) == 0) return VersionLibraryHandle();
    void* module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) RememberWhereLoaded(module);
    return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr || module == MainProgramHandle()) return nullptr;
    if (module == VersionLibraryHandle()) {
        if (strcmp(name, "GetFileVersionInfoSizeA") == 0) return reinterpret_cast<FARPROC>(&VersionInfoSize);
        if (strcmp(name, "GetFileVersionInfoA") == 0) return reinterpret_cast<FARPROC>(&VersionInfo);
        if (strcmp(name, "VerQueryValueA") == 0) return reinterpret_cast<FARPROC>(&VersionQueryValue);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(dlsym(module, name));
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr || module == MainProgramHandle()) return FALSE;
    if (module == VersionLibraryHandle()) return TRUE;
    return dlclose(module) == 0 ? TRUE : FALSE;
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
    if (module == MainProgramHandle()) {
        char path[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) return 0;
        path[length] = '\0';
        return CopyName(path, fileName, size);
    }
    if (module == nullptr || module == VersionLibraryHandle()) return 0;
    const char* loaderName = LoaderName(module);
    if (loaderName == nullptr) return 0;
    if (loaderName[0] == '/') return CopyName(loaderName, fileName, size);
    pthread_mutex_lock(&gRelativeModuleNamesLock);
    const RelativeModuleName* entry = FindRelativeModuleName(module, loaderName);
    char path[PATH_MAX];
    bool known = entry != nullptr;
    if (known) memcpy(path, entry->absolutePath, strlen(entry->absolutePath) + 1);
    pthread_mutex_unlock(&gRelativeModuleNamesLock);
    if (!known) {
        // Loaded by someone else: the working directory is the best guess.
        if (getcwd(path, sizeof path) == nullptr) return 0;
        const size_t directoryLength = strlen(path);
        const int length = snprintf(path + directoryLength, sizeof path - directoryLength, "/%s", loaderName);
        if (length < 0 || static_cast<size_t>(length) >= sizeof path - directoryLength) return 0;
    }
    return CopyName(path, fileName, size);
}

HMODULE GetModuleHandleW(const wchar_t* moduleName) { return moduleName == nullptr ? MainProgramHandle() : nullptr; }

UINT GetSystemDirectoryA(char* buffer, UINT size) {
    const char directory[] = PLENK_SYSTEM_DIRECTORY;
    const UINT length = sizeof directory - 1;
    if (length >= size) return length + 1;
    memcpy(buffer, directory, length + 1);
    return length;
}

HANDLE CreateFileA(const char* fileName, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    // The library only opens existing files for reading.
    const int fd = fileName == nullptr ? -1 : open(fileName, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
    struct stat status;
    if (fstat(static_cast<int>(reinterpret_cast<intptr_t>(file)), &status) != 0) return INVALID_FILE_SIZE;
    const unsigned long long size = static_cast<unsigned long long>(status.st_size);
    if (fileSizeHigh != nullptr) *fileSizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL CloseHandle(HANDLE object) { return close(static_cast<int>(reinterpret_cast<intptr_t>(object))) == 0 ? TRUE : FALSE; }

BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags) {
    struct stat status;
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && lstat(newFileName, &status) == 0) return FALSE;
    if (rename(existingFileName, newFileName) == 0) return TRUE;
    if (errno != EXDEV || (flags & MOVEFILE_COPY_ALLOWED) == 0) return FALSE;
    if (!CopyFileContents(existingFileName, newFileName)) return FALSE;
    return unlink(existingFileName) == 0 ? TRUE : FALSE;
}

HLOCAL LocalAlloc(UINT, SIZE_T bytes) { return malloc(bytes == 0 ? 1 : bytes); }
void* LocalLock(HLOCAL block) { return block; }
BOOL LocalUnlock(HLOCAL) { return TRUE; }
HLOCAL LocalFree(HLOCAL block) {
    free(block);
    return nullptr;
}

void AcquireSRWLockExclusive(SRWLOCK* lock) { pthread_mutex_lock(&lock->mutex); }

void ReleaseSRWLockExclusive(SRWLOCK* lock) { pthread_mutex_unlock(&lock->mutex); }

int MessageBoxA(HWND, const char* text, const char* caption, UINT) {
    // One write, so that a line is never interleaved with another thread's.
    char* line = nullptr;
    const int length = asprintf(&line, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
    if (length > 0) WriteAll(STDERR_FILENO, line, static_cast<size_t>(length));
    free(line);
    return 1;  // IDOK
}

int wsprintfA(char* buffer, UINT bufferSize, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(buffer, bufferSize, format, arguments);
    va_end(arguments);
    // A text cut short, a path above all, must not be used.
    return length >= 0 && static_cast<UINT>(length) < bufferSize ? length : -1;
}

}  // namespace platform
