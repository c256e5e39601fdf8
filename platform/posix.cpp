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
#include "platform/posix/IniSections.h"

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
#include <time.h>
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

// An open file's bytes, read a block at a time into a buffer of its own: one
// read holds a driver file of a hundred drivers, as each read costs more than
// scanning the bytes it brings. A refill keeps the bytes from a given offset
// on, so that the piece being looked at stays whole (a piece is shorter than
// the buffer).
struct IniText {
    explicit IniText(int file) : fd(file) {}

    // Moves the bytes from `keep` to the front and reads more after them.
    // The end of the file, or an error (kept in `error`), ends the text.
    void Refill(size_t keep) {
        length -= keep;
        if (keep != 0 && length != 0) memmove(bytes, bytes + keep, length);
        for (;;) {
            const ssize_t count = read(fd, bytes + length, sizeof bytes - length);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) error = errno;
            if (count <= 0) ended = true;
            if (count > 0) length += static_cast<size_t>(count);
            return;
        }
    }

    int fd;
    bool ended = false;
    int error = 0;
    size_t length = 0;
    char bytes[16384];
};

// Whether the file has a section `section`, as unixODBC's reader finds
// sections (platform/posix/IniSections.h); false with `error` set when the
// file could not be read to the end.
bool HasSection(int fd, const char* section, int& error) {
    const size_t sectionLength = strlen(section);
    IniText text(fd);
    text.Refill(0);
    IniScan scan;
    IniHeader header;
    IniScanStart(&scan, text.bytes, text.length, text.ended);
    for (;;) {
        const int found = IniNextHeader(&scan, &header);
        if (found == INI_SCAN_HEADER) {
            if (IniHeaderNames(text.bytes, &header, section, sectionLength)) return true;
            continue;
        }
        if (found != INI_SCAN_MORE) break;
        text.Refill(IniScanKept(&scan));
        IniScanMoved(&scan, text.bytes, text.length, text.ended);
    }
    error = text.error;
    return false;
}

// Why a file could not be opened or read, as the registry would answer for
// its key: absent only when the file is (which a read never says).
LONG KeyErrorOf(int error) {
    if (error == ENOENT || error == ENOTDIR) return ERROR_FILE_NOT_FOUND;
    if (error == EACCES || error == EPERM || error == EROFS) return ERROR_ACCESS_DENIED;
    return ERROR_READ_FAULT;
}

// Whether this process may write the open file, as an open for writing
// would find (its effective account, a read-only mount, an immutable file);
// errno says why not. Asked of the descriptor where the kernel can, else of
// the path.
bool MayWrite(int fd, const char* path) {
    if (faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

// A key whose section is `section` in the file of the given rule. Full access
// to a key means that its file may be written as well as read. Not found
// means that the file or the section is absent; a file that is there but
// cannot be opened or read answers another error, since then nobody can tell.
LONG OpenSectionKey(const char* fileVariable, const char* fileName, const char* section, REGSAM access) {
    if (*section == '\0' || strchr(section, '\\') != nullptr) return ERROR_FILE_NOT_FOUND;
    char path[PATH_MAX];
    if (!IniFilePath(path, sizeof path, fileVariable, fileName)) return ERROR_READ_FAULT;
    // A FIFO would block the open until a writer came, and its reads after
    // that; only a regular file can hold the section. Read-only even for
    // full access, which is asked of the file itself: an open for writing
    // would copy the file up into a container's own layer (overlayfs).
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return KeyErrorOf(errno);
    if ((access & 0x2) != 0 && !MayWrite(fd, path)) {  // KEY_SET_VALUE
        const int error = errno;
        close(fd);
        return KeyErrorOf(error);
    }
    struct stat status;
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    int readError = 0;
    const bool present = regular && HasSection(fd, section, readError);
    close(fd);
    if (!regular) return ERROR_BAD_FILE_TYPE;
    if (readError != 0) return KeyErrorOf(readError);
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

// ---- Unnamed mutexes ----

// The library makes one and keeps it; a few more cover threads that race to
// make the first. Each is an error-checking mutex, so that a release by a
// thread that does not hold it fails as ReleaseMutex does.
struct UnnamedMutex {
    pthread_mutex_t mutex;
    bool inUse;
};
UnnamedMutex gUnnamedMutexes[16] = {};
pthread_once_t gForkHandlerOnce = PTHREAD_ONCE_INIT;
thread_local DWORD gLastError = 0;

constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;

// Waits are measured on the monotonic clock, which a change of the time of
// day does not move. The thread sanitizer follows only the wall-clock wait,
// so its builds use that one.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLENK_WALL_CLOCK_WAITS 1
#endif
#endif
#if defined(PLENK_WALL_CLOCK_WAITS)
constexpr clockid_t kWaitClock = CLOCK_REALTIME;
int TimedLock(pthread_mutex_t* mutex, const struct timespec* deadline) { return pthread_mutex_timedlock(mutex, deadline); }
#else
constexpr clockid_t kWaitClock = CLOCK_MONOTONIC;
int TimedLock(pthread_mutex_t* mutex, const struct timespec* deadline) {
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, deadline);
}
#endif

UnnamedMutex* UnnamedMutexOf(HANDLE object) {
    for (UnnamedMutex& slot : gUnnamedMutexes) {
        if (object == &slot && __atomic_load_n(&slot.inUse, __ATOMIC_ACQUIRE)) return &slot;
    }
    return nullptr;
}

void InitializeUnnamedMutex(UnnamedMutex& slot) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&slot.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// A child forked while another thread of its parent holds a mutex would wait
// for it for ever: that thread does not exist in the child. The child starts
// with every mutex free, as a process of its own. No prepare handler takes
// them, which would make the host's fork wait for a tag in progress.
void ReinitializeUnnamedMutexesInChild() {
    for (UnnamedMutex& slot : gUnnamedMutexes) InitializeUnnamedMutex(slot);
}

void RegisterForkHandler() {
    for (UnnamedMutex& slot : gUnnamedMutexes) InitializeUnnamedMutex(slot);
    pthread_atfork(nullptr, nullptr, ReinitializeUnnamedMutexesInChild);
}

bool CloseUnnamedMutex(HANDLE object) {
    UnnamedMutex* mutex = UnnamedMutexOf(object);
    if (mutex == nullptr) return false;
    __atomic_store_n(&mutex->inUse, false, __ATOMIC_RELEASE);
    return true;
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

BOOL CloseHandle(HANDLE object) {
    if (CloseUnnamedMutex(object)) return TRUE;
    return close(static_cast<int>(reinterpret_cast<intptr_t>(object))) == 0 ? TRUE : FALSE;
}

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

HANDLE CreateMutexExA(SECURITY_ATTRIBUTES*, const char* name, DWORD, DWORD) {
    // Named mutexes are Windows' machine-wide lock, which Linux does without.
    if (name != nullptr) {
        gLastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    pthread_once(&gForkHandlerOnce, RegisterForkHandler);
    for (UnnamedMutex& slot : gUnnamedMutexes) {
        bool expected = false;
        if (__atomic_compare_exchange_n(&slot.inUse, &expected, true, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            return &slot;
        }
    }
    gLastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    UnnamedMutex* mutex = UnnamedMutexOf(object);
    if (mutex == nullptr) return WAIT_FAILED;
    int status;
    if (milliseconds == INFINITE) {
        status = pthread_mutex_lock(&mutex->mutex);
    } else {
        struct timespec deadline;
        clock_gettime(kWaitClock, &deadline);
        deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        status = TimedLock(&mutex->mutex, &deadline);
    }
    if (status == 0) return WAIT_OBJECT_0;
    return status == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
}

BOOL ReleaseMutex(HANDLE object) {
    UnnamedMutex* mutex = UnnamedMutexOf(object);
    return mutex != nullptr && pthread_mutex_unlock(&mutex->mutex) == 0 ? TRUE : FALSE;
}

DWORD GetLastError() { return gLastError; }

ULONGLONG GetTickCount64() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec / 1000000L);
}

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
