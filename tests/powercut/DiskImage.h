// Disk images of a file system with a configuration directory on it: made
// and filled through a loop device, one request recorded block by block
// through the recorder, and a rebuilt image recovered as the machine would
// recover it at boot, its odbc.ini read back.
#ifndef PLENK_TESTS_POWERCUT_DISK_IMAGE_H
#define PLENK_TESTS_POWERCUT_DISK_IMAGE_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace powercut {

enum class FileSystem { Ext4, Xfs };

const char* NameOf(FileSystem fileSystem);

// Why images cannot be made, mounted or recorded here, empty when they can:
// root, a loop device, /dev/fuse and the tools of each package.
std::string CannotRecord();

// The configuration directory's place on the file system, from its root.
constexpr char kConfiguration[] = "etc";

// A mounted image: its loop device and mount point; unmounted and detached
// on destruction.
class Mounted {
public:
    Mounted(const std::string& image, const std::string& mountPoint, FileSystem fileSystem);
    ~Mounted();
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    const std::string& Root() const { return mountPoint_; }
    // Unmounts and detaches; throws std::runtime_error when it cannot.
    void Release();

private:
    std::string image_;
    std::string device_;
    std::string mountPoint_;
};

// Copies an image, its holes left holes; throws std::runtime_error when it
// cannot.
void CopyImage(const std::string& from, const std::string& to);

// A new, empty file system of `fileSystem` in the file `image`.
void MakeFileSystem(const std::string& image, FileSystem fileSystem);

// Serves `image` through the recorder at `recorderMount` while `run` works on
// it mounted at `mountPoint`, and appends every write and flush to `log`.
void Record(const std::string& image, const std::string& log, const std::string& recorderMount,
            const std::string& mountPoint, FileSystem fileSystem, const std::function<void(const Mounted&)>& run);

// What recovery made of an image.
struct Recovered {
    bool mounted = false;       // the file system came back
    std::string why;            // why not, when it did not
    std::optional<std::string> dataSources;  // odbc.ini's bytes, nullopt when there is none
};

// Recovers the image in place (ext4: e2fsck -fy; xfs: a mount, which replays
// its log) and reads the configuration directory's odbc.ini.
Recovered Recover(const std::string& image, const std::string& mountPoint, FileSystem fileSystem);

}  // namespace powercut

#endif
