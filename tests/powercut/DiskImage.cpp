#include "tests/powercut/DiskImage.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/Files.h"
#include "tests/support/RunProgram.h"

namespace powercut {

namespace {

// Far more than any of these programs takes on a small image; a hang fails.
constexpr int kProgramTimeoutSeconds = 300;

constexpr char kRecorder[] = PLENK_POWERCUT_RECORDER;

testsupport::ProgramResult Run(const std::vector<std::string>& argv) {
    return testsupport::RunProgram(argv, testsupport::ProgramOptions{{}, "", kProgramTimeoutSeconds, ""});
}

std::string Command(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& argument : argv) text += (text.empty() ? "" : " ") + argument;
    return text;
}

// Runs the program; throws with what it said when it fails.
std::string Must(const std::vector<std::string>& argv) {
    const testsupport::ProgramResult result = Run(argv);
    if (result.status != 0) {
        throw std::runtime_error(Command(argv) + " failed (" + std::to_string(result.status) + "): " + result.errors);
    }
    return result.output;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool OnPath(const std::string& program) {
    for (const char* directory : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        if (access((std::string(directory) + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Waits until the loop device no longer holds the file: while another
// process has the device open (another losetup looking for a free one), the
// kernel defers the detaching to its last close. False when it still holds
// it after a generous bound.
bool LetGo(const std::string& device, const std::string& image) {
    char real[PATH_MAX];
    const std::string held = realpath(image.c_str(), real) != nullptr ? real : image;
    const std::string backing = "/sys/block/" + device.substr(device.rfind('/') + 1) + "/loop/backing_file";
    for (int tries = 0; tries < 6000; ++tries) {
        std::string name = testsupport::ReadFile(backing);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name != held) return true;
        usleep(10000);
    }
    return false;
}

// Unmounts the recorder; one still busy (a loop device whose detaching the
// kernel deferred keeps its file open) is detached lazily, so that no mount
// outlives the test. Says why the plain unmount failed, empty when it did not.
std::string UnmountRecorder(const std::string& recorderMount) {
    const testsupport::ProgramResult unmounted = Run({"fusermount3", "-u", recorderMount});
    if (unmounted.status == 0) return "";
    Run({"fusermount3", "-u", "-z", recorderMount});
    return "fusermount3 -u " + recorderMount + " failed: " + unmounted.errors;
}

std::vector<std::string> MountOptions(FileSystem fileSystem) {
    // Every rebuilt xfs image carries the same identity.
    return fileSystem == FileSystem::Xfs ? std::vector<std::string>{"-o", "nouuid"} : std::vector<std::string>{};
}

}  // namespace

void CopyImage(const std::string& from, const std::string& to) {
    const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int target = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    struct stat status;
    bool copied = source >= 0 && target >= 0 && fstat(source, &status) == 0 && ftruncate(target, status.st_size) == 0;
    // The image's data only: the rest of it is holes, and stays so.
    for (off_t data = 0; copied;) {
        data = lseek(source, data, SEEK_DATA);
        if (data < 0) {
            copied = errno == ENXIO;
            break;
        }
        const off_t hole = lseek(source, data, SEEK_HOLE);
        off_t in = data, out = data;
        while (copied && in < hole) {
            const ssize_t moved = copy_file_range(source, &in, target, &out, static_cast<size_t>(hole - in), 0);
            copied = moved > 0;
        }
        data = hole;
    }
    const std::string why = std::strerror(errno);
    if (source >= 0) close(source);
    if (target >= 0 && close(target) != 0) copied = false;
    if (!copied) throw std::runtime_error("cannot copy " + from + " to " + to + ": " + why);
}

const char* NameOf(FileSystem fileSystem) { return fileSystem == FileSystem::Ext4 ? "ext4" : "xfs"; }

std::string CannotRecord() {
    if (geteuid() != 0) return "loop devices and mounts need root: run the power-cut tests as root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing: load the fuse module";
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return "/dev/loop-control is missing: load the loop module";
    const struct {
        const char* program;
        const char* package;
    } tools[] = {{"losetup", "mount"},       {"fusermount3", "fuse3"},   {"mkfs.ext4", "e2fsprogs"},
                 {"e2fsck", "e2fsprogs"},    {"debugfs", "e2fsprogs"},  {"mkfs.xfs", "xfsprogs"}};
    for (const auto& tool : tools) {
        if (!OnPath(tool.program)) {
            return std::string(tool.program) + " is missing: apt-get install " + tool.package;
        }
    }
    return "";
}

Mounted::Mounted(const std::string& image, const std::string& mountPoint, FileSystem fileSystem)
    : image_(image), mountPoint_(mountPoint) {
    device_ = Trimmed(Must({"losetup", "--find", "--show", image}));
    std::vector<std::string> argv = {"mount", "-t", NameOf(fileSystem)};
    for (const std::string& option : MountOptions(fileSystem)) argv.push_back(option);
    argv.push_back(device_);
    argv.push_back(mountPoint);
    const testsupport::ProgramResult mounted = Run(argv);
    if (mounted.status != 0) {
        Run({"losetup", "--detach", device_});
        throw std::runtime_error(Command(argv) + " failed: " + mounted.errors);
    }
}

Mounted::~Mounted() {
    try {
        Release();
    } catch (...) {
    }
}

void Mounted::Release() {
    if (device_.empty()) return;
    const std::string device = device_;
    device_.clear();
    const testsupport::ProgramResult unmounted = Run({"umount", mountPoint_});
    Run({"losetup", "--detach", device});
    if (unmounted.status != 0) throw std::runtime_error("umount " + mountPoint_ + " failed: " + unmounted.errors);
    if (!LetGo(device, image_)) throw std::runtime_error(device + " still holds " + image_);
}

void MakeFileSystem(const std::string& image, FileSystem fileSystem) {
    // ext4 with 4096-byte blocks, large enough for a second block group and
    // so a backup of the superblock (a torn superblock is recovered from it),
    // its tables written now, so that no background initialisation writes
    // while a request is recorded; xfs at the smallest size its mkfs accepts.
    testsupport::WriteFile(image, "");
    if (truncate(image.c_str(), fileSystem == FileSystem::Ext4 ? (256 << 20) : (320 << 20)) != 0) {
        throw std::runtime_error("cannot size " + image + ": " + std::strerror(errno));
    }
    if (fileSystem == FileSystem::Ext4) {
        Must({"mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0", image});
    } else {
        Must({"mkfs.xfs", "-q", "-f", image});
    }
}

void Record(const std::string& image, const std::string& log, const std::string& recorderMount,
            const std::string& mountPoint, FileSystem fileSystem, const std::function<void(const Mounted&)>& run) {
    // The recorder returns once its file system is mounted.
    Must({kRecorder, image, log, recorderMount});
    try {
        Mounted mounted(recorderMount + "/disk", mountPoint, fileSystem);
        run(mounted);
        mounted.Release();
    } catch (...) {
        UnmountRecorder(recorderMount);
        throw;
    }
    const std::string why = UnmountRecorder(recorderMount);
    if (!why.empty()) throw std::runtime_error(why);
}

Recovered Recover(const std::string& image, const std::string& mountPoint, FileSystem fileSystem) {
    Recovered recovered;
    const std::string file = std::string("/") + kConfiguration + "/odbc.ini";
    if (fileSystem == FileSystem::Ext4) {
        // 0: clean, 1: errors corrected; 4 and above: some left.
        const testsupport::ProgramResult checked = Run({"e2fsck", "-fy", image});
        if (checked.status != 0 && checked.status != 1) {
            recovered.why = "e2fsck -fy answered " + std::to_string(checked.status) + ": " + checked.output;
            return recovered;
        }
        recovered.mounted = true;
        const testsupport::ProgramResult read = Run({"debugfs", "-R", "cat " + file, image});
        if (read.errors.find("File not found") != std::string::npos) return recovered;
        // debugfs answers 0 whatever it met, and says it after its banner.
        const size_t banner = read.errors.find('\n');
        if (read.status != 0 || (banner != std::string::npos && banner + 1 < read.errors.size())) {
            recovered.mounted = false;
            recovered.why = "debugfs cannot read " + file + ": " + read.errors;
            return recovered;
        }
        recovered.dataSources = read.output;
        return recovered;
    }
    try {
        Mounted mounted(image, mountPoint, fileSystem);
        recovered.mounted = true;
        struct stat status;
        if (stat((mountPoint + file).c_str(), &status) == 0) {
            recovered.dataSources = testsupport::ReadFile(mountPoint + file);
        }
        mounted.Release();
    } catch (const std::exception& error) {
        recovered.mounted = false;
        recovered.why = error.what();
    }
    return recovered;
}

}  // namespace powercut
