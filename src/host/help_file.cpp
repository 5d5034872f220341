/*
 * Finds the help file shipped with the program and copies it into the data directory when that has
 * none. shippedHelpFile supplies the source, and installHelpFile decides between keeping, copying
 * and failing. The directory is searched without regard to case, while the copy is created under
 * the lower-case name.
 */
#include "host/help_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace orvex::host {

namespace {

// Must stay in lower case: isHelpName lowers the name it is given but not this one.
constexpr const char* helpName = "help.dat";

bool isHelpName(const std::string& name) {
    // Equal lengths keep the index below within both strings.
    if (name.size() != std::strlen(helpName)) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != helpName[i]) return false;
    return true;
}

bool hasHelpFile(const std::filesystem::path& dataDirectory) {
    std::error_code ec;
    // A directory that cannot be opened gives an empty loop, so the answer is false and the later
    // open reports the reason. An entry of any type counts, not just a regular file.
    for (const auto& entry : std::filesystem::directory_iterator(dataDirectory, ec))
        if (isHelpName(entry.path().filename().string())) return true;
    return false;
}

// write may take fewer bytes than asked, so the loop goes on from done; an interrupted call is
// repeated. A result of 0 counts as failure, since repeating it might never end. No bytes at all
// is success.
bool writeAll(int fd, const std::vector<char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> shippedHelpFile(const std::filesystem::path& programFile) {
    const std::filesystem::path dir = programFile.parent_path();
    // For /usr/bin/orvex this tries /usr/bin/help.dat, then /usr/share/orvex/help.dat. The error
    // code form makes a path that cannot be examined count as absent instead of throwing.
    for (const auto& candidate :
         {dir / helpName, dir.parent_path() / "share" / "orvex" / helpName}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

HelpInstall installHelpFile(const std::filesystem::path& dataDirectory,
                            const std::optional<std::filesystem::path>& shipped,
                            std::string& error) {
    if (hasHelpFile(dataDirectory)) return HelpInstall::kept;
    if (!shipped) return HelpInstall::notShipped;
    std::ifstream in(*shipped, std::ios::binary);
    // The source is read whole before the target is created, so an unreadable one leaves nothing
    // behind. The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        error = shipped->string() + ": cannot be read";
        return HelpInstall::failed;
    }
    // O_EXCL never replaces a file, so one the user made in the meantime stays; a copy that
    // cannot be finished is taken away again.
    const std::filesystem::path target = dataDirectory / helpName;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Somebody else created the file after the search above; that counts as kept, not as an
        // error.
        if (errno == EEXIST) return HelpInstall::kept;
        error = target.string() + ": " + std::strerror(errno);
        return HelpInstall::failed;
    }
    const bool written = writeAll(fd, bytes);
    const int writeErrno = errno;
    // close can report a write error the system had put off, so its result counts too.
    const bool closed = ::close(fd) == 0;
    HelpInstall result = HelpInstall::installed;
    if (!written || !closed) {
        error = target.string() + ": " + std::strerror(written ? errno : writeErrno);
        ::unlink(target.c_str());
        result = HelpInstall::failed;
    }
    return result;
}

}  // namespace orvex::host
