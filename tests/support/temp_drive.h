// A temporary host folder for a test (drive C: of a machine, a printer's output folder, a
// device's lock folder), made empty and removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace orvex::test {

class TempDrive {
  public:
    enum class Where { temp, memory };
    // "orvex-<name>-XXXXXX" under the system's temporary folder, or in memory (/dev/shm where
    // the system has it) for a folder that is written on every run of a fuzzer.
    explicit TempDrive(const std::string& name = "test", Where where = Where::temp);
    ~TempDrive();
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

    // Writes a file (folders on the way are made) and reads one back, as bytes.
    void write(const std::filesystem::path& relative, const std::string& bytes) const;
    std::string read(const std::filesystem::path& relative) const;

  private:
    std::filesystem::path path_;
};

}  // namespace orvex::test
