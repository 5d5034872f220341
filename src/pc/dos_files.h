// The DOS file system of the virtual PC: drive letters mapped onto host directories, DOS paths
// resolved case-insensitively inside them, the process's handle table, directory searches and
// attributes. Every result is a DOS error code (0 = done).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"

namespace orvex::pc {

namespace doserr {
inline constexpr uint16_t removeCurrentDirectory = 16;
inline constexpr uint16_t notSameDevice = 17;
inline constexpr uint16_t failOnCriticalError = 83;
}  // namespace doserr

// A device failure during a file operation, as DOS hands it to the critical-error handler.
struct CriticalError {
    bool write = false;
    uint8_t area = 3;     // 0 DOS area, 1 FAT, 2 directory, 3 data
    uint8_t drive = 0;    // 0 = A
    uint8_t code = 0x0C;  // 0Ch general failure, 02h drive not ready
    bool ignoreAllowed = false;
};
enum class CriticalAnswer : uint8_t { ignore = 0, retry = 1, abort = 2, fail = 3 };

class DosFiles {
  public:
    static constexpr int handleCount = 20;  // per process; 0-4 are the standard devices
    enum class Device : uint8_t { con, aux, prn };
    enum class Access : uint8_t { read = 0, write = 1, readWrite = 2 };

    // Answers a device failure; an abort ends the process inside the handler.
    using CriticalHandler = std::function<CriticalAnswer(const CriticalError&)>;

    DosFiles(const MachineConfig& config, CriticalHandler onCritical);
    ~DosFiles();
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;

    // The handle table of a new process: only the standard devices open.
    void resetHandles();
    void closeFiles();
    // The next host file operation fails with this critical-error code (0Ch, 02h ...).
    void failNextOperation(uint8_t criticalCode) { injectedFailure_ = criticalCode; }
    // What went wrong on the host's side of file operations that failed, in the user's
    // terms: "cannot create /home/me/data/params.dat: Permission denied". The latest few.
    const std::vector<std::string>& failures() const { return failures_; }

    // ---- Drives and directories. Drive numbers: 0 = A. ----
    uint8_t currentDrive() const { return currentDrive_; }
    // Selects the drive if it is mapped; returns the number of drive letters.
    uint8_t selectDrive(uint8_t drive);
    // drive: 0 = default, 1 = A. The path has no drive and no leading backslash, upper case.
    uint16_t currentDirectory(uint8_t drive, std::string& path) const;
    uint16_t changeDirectory(std::string_view path);
    uint16_t makeDirectory(std::string_view path);
    uint16_t removeDirectory(std::string_view path);
    struct FreeSpace {
        uint16_t sectorsPerCluster = 0, freeClusters = 0, bytesPerSector = 0, totalClusters = 0;
    };
    // drive: 0 = default, 1 = A. False: no such drive.
    bool freeSpace(uint8_t drive, FreeSpace& out) const;

    // ---- Files by name. ----
    // Creating a file that exists replaces it whole when the handle is closed: until then the
    // old file stays as it was, and a write that found the disk full leaves it so. A new file
    // is written in place, as it grows. Only regular files are opened or replaced; anything
    // else (a FIFO, a device) is refused as access denied, without waiting on it.
    uint16_t create(std::string_view path, uint16_t attributes, uint16_t& handle);
    uint16_t open(std::string_view path, uint8_t accessCode, uint16_t& handle);
    uint16_t remove(std::string_view path);
    uint16_t getAttributes(std::string_view path, uint16_t& attributes);
    uint16_t setAttributes(std::string_view path, uint16_t attributes);
    uint16_t rename(std::string_view from, std::string_view to);
    // The search state lives in the first 21 bytes of the 43-byte DTA, as on DOS.
    uint16_t findFirst(std::string_view pattern, uint16_t attributes, uint8_t* dta);
    uint16_t findNext(uint8_t* dta);

    // ---- Files by handle. ----
    bool isDevice(uint16_t handle, Device& device) const;
    uint16_t close(uint16_t handle);
    uint16_t read(uint16_t handle, std::span<uint8_t> into, uint16_t& done);
    // An empty write truncates the file at its position.
    uint16_t write(uint16_t handle, std::span<const uint8_t> from, uint16_t& done);
    uint16_t seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position);
    uint16_t fileTime(uint16_t handle, uint16_t& time, uint16_t& date);
    uint16_t setFileTime(uint16_t handle, uint16_t time, uint16_t date);
    // IOCTL device information word (44h AL=0).
    uint16_t deviceInformation(uint16_t handle, uint16_t& info) const;

  private:
    struct Handle {
        enum class Kind : uint8_t { closed, device, file } kind = Kind::closed;
        Device device = Device::con;
        int fd = -1;
        Access access = Access::read;
        uint8_t drive = 0;
        // A created file: synced on close. One that replaces an existing file is written
        // under a temporary name in the same directory and renamed over it on close.
        bool created = false;
        std::filesystem::path target;     // the file the name stands for (links followed)
        std::filesystem::path temporary;  // empty for a new file written in place
        bool diskFull = false;            // a write came up short
    };
    // Where a DOS path leads: the host path, whether it exists, and the names on the way.
    struct Location {
        uint8_t drive = 0;
        std::vector<std::string> parts;  // host names below the drive root
        std::filesystem::path host;
        bool exists = false;
        bool directory = false;
    };
    struct FoundEntry {
        uint8_t attribute = 0;
        uint16_t time = 0, date = 0;
        uint32_t size = 0;
        std::string name;  // 8.3, upper case
    };
    struct Search {
        uint16_t id = 0;
        std::vector<FoundEntry> entries;
    };

    // Resolves a DOS path; unmappedError is what an unknown drive letter gives.
    uint16_t locate(std::string_view dosPath, uint16_t unmappedError, Location& out) const;
    const std::filesystem::path* driveRoot(uint8_t drive) const;
    Handle* fileHandle(uint16_t handle);
    uint16_t freeHandle() const;
    // Runs a host call (true = done, errno on failure), taking a device failure through the
    // critical-error path. ignored is set when the handler said to ignore the failure.
    uint16_t hostCall(const std::function<bool()>& call, CriticalError where,
                      bool* ignored = nullptr);
    // Records a host failure of an operation on a file for failures().
    void noteFailure(std::string_view action, const std::filesystem::path& file, int err);
    void noteFailure(std::string_view action, const std::filesystem::path& file,
                     std::string_view reason);
    // Refuses what is not a regular file; fd is the file opened without waiting.
    uint16_t refuseIrregular(int fd, std::string_view action, const std::filesystem::path& file);
    // A created file's end: synced, and put in place when it replaces one.
    uint16_t finishCreated(Handle& h);

    std::map<uint8_t, std::filesystem::path> roots_;
    std::map<uint8_t, std::vector<std::string>> currentDirs_;
    uint8_t currentDrive_ = 2;
    std::array<Handle, handleCount> handles_{};
    std::deque<Search> searches_;
    uint16_t nextSearchId_ = 1;
    uint8_t injectedFailure_ = 0;
    int lastErrno_ = 0;  // of the host call that last failed
    std::vector<std::string> failures_;
    CriticalHandler onCritical_;
};

}  // namespace orvex::pc
