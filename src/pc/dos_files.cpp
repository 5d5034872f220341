/*
 * Carries out DOS file and directory calls on host directories, with a host directory as the root
 * of each mapped drive letter. Calls that take a path first go through locate, which turns the DOS
 * path into a host path, matching names without regard to case; host calls that may meet a device
 * failure are mostly made through hostCall, which asks the critical-error handler what to do. An
 * open file lives in a slot of the handle table, and a file being replaced is written to a
 * temporary that takes the old name only at close. Searches keep their results here, while the
 * program's DTA holds just an identifier and an index. Methods return 0 or a DOS error code unless
 * they answer something else directly, and handles must be closed, or the object destroyed, for
 * replaced files to reach their names.
 */
#include "pc/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace orvex::pc {

namespace fs = std::filesystem;

namespace {

// Only read-only and directory are ever reported for an entry. The volume bit is just recognised
// in requests, since no drive has a label.
constexpr uint8_t attrReadOnly = 0x01;
constexpr uint8_t attrVolume = 0x08;
constexpr uint8_t attrDirectory = 0x10;

// DTA layout: the search state first, then what was found.
constexpr size_t dtaDrive = 0x00;
// Eleven bytes in FCB form, so 0x01 + 11 = 0x0C is where the next field starts.
constexpr size_t dtaPattern = 0x01;
constexpr size_t dtaSearchAttr = 0x0C;
constexpr size_t dtaIndex = 0x0D;
// Ties the DTA to an entry of searches_. The fields before dtaAttr are private search state that
// the program hands back unchanged; those from dtaAttr on are what it reads.
constexpr size_t dtaSearchId = 0x0F;
constexpr size_t dtaAttr = 0x15;
constexpr size_t dtaTime = 0x16;
constexpr size_t dtaDate = 0x18;
// A double word, stored as two words with the low one first.
constexpr size_t dtaSize = 0x1A;
constexpr size_t dtaName = 0x1E;
// Eight characters, a dot, three more and the closing NUL.
constexpr size_t dtaNameBytes = 13;

// A program may abandon a search without saying so, so the list is bounded here and the oldest
// search is dropped.
constexpr size_t searchesKept = 32;

// ASCII letters only, whatever the locale, so that name matching does not change with the host's
// settings.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

// Folds ASCII letters only; bytes of a host name outside that range must be equal.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool hasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// Low byte first, as the PC stores words. Going byte by byte also means p needs no alignment,
// which matters because some DTA words sit at odd offsets, such as 0x0D.
void putWord(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t getWord(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// errno of a failed host call to the DOS error code.
uint16_t dosError(int err) {
    // Device failures such as EIO are picked out by criticalCode before hostCall comes here.
    // Callers that use this directly get access denied for them, through the default.
    switch (err) {
        case ENOENT:
            return doserr::fileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return doserr::pathNotFound;
        case EMFILE:
        case ENFILE:
            return doserr::tooManyOpenFiles;
        case EBADF:
            return doserr::invalidHandle;
        case EXDEV:
            return doserr::notSameDevice;
        default:  // EACCES, EPERM, EROFS, EISDIR, EEXIST, ENOTEMPTY, EBUSY, ENOSPC ...
            return doserr::accessDenied;
    }
}

// Device failures go to the critical-error handler; their code for DI.
bool criticalCode(int err, uint8_t& code) {
    // Leaves code untouched when it returns false, so the caller must look at it only after true.
    switch (err) {
        case EIO:
            code = 0x0C;  // general failure
            return true;
        case ENXIO:
        case ENODEV:
#ifdef ENOMEDIUM
        // Not every host defines this errno value, hence the condition around it.
        case ENOMEDIUM:
#endif
            code = 0x02;  // drive not ready
            return true;
        default:
            return false;
    }
}

// A host name DOS can show: 1-8 characters, optionally a dot and 1-3 more, none of them a
// character DOS refuses in names.
bool isShortName(std::string_view name) {
    // The first dot divides the name. A second one falls into the extension, where validChar
    // refuses it, so "A.B.C" is not a short name.
    const size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    // An empty base also rules out names that start with a dot, which is what keeps the files of
    // makeTemporary out of directory searches.
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;
    auto validChar = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // The range test comes first and removes NUL, for which strchr would return the end of its
        // string instead of null.
        return u > 0x20 && u < 0x7F && std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
    };
    return std::all_of(base.begin(), base.end(), validChar) &&
           std::all_of(ext.begin(), ext.end(), validChar);
}

// The 11-character FCB form of a name or pattern: name padded to 8, extension to 3, upper case,
// '*' filling the rest of its part with '?'.
std::string fcbForm(std::string_view name) {
    // The two directory entries are kept as they are, because splitting at the first dot would
    // leave an empty base.
    if (name == "." || name == "..") {
        std::string out(11, ' ');
        std::copy(name.begin(), name.end(), out.begin());
        return out;
    }
    const size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    std::string out;
    auto part = [&out](std::string_view s, size_t width) {
        std::string p;
        for (char c : s) {
            // Characters beyond the width of the part are dropped, so a long pattern is cut and
            // not refused.
            if (p.size() == width) break;
            if (c == '*') {
                p.append(width - p.size(), '?');
                break;
            }
            p.push_back(upper(c));
        }
        p.resize(width, ' ');
        out += p;
    };
    part(base, 8);
    part(ext, 3);
    return out;
}

// Both arguments must be 11 characters long, as fcbForm makes them. A '?' also matches a padding
// blank, so "A?.TXT" finds "A.TXT".
bool fcbMatches(std::string_view pattern, std::string_view name) {
    for (size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

// Packs local time into the DOS words: hour, minute and half seconds in one, years since 1980,
// month and day in the other. 13:45:30 becomes 13 * 2048 + 45 * 32 + 15 = 0x6DAF, and an odd
// second is rounded down to the even one before it.
void dosStamp(time_t when, uint16_t& time, uint16_t& date) {
    std::tm t{};
    localtime_r(&when, &t);
    if (t.tm_year < 80) {  // DOS dates begin in 1980
        // Earlier times show as midnight on 1 January 1980, since a negative year has no place in
        // the date word.
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

// The reverse of dosStamp, also in local time. Fields out of range are not refused: mktime carries
// them over, so month 0 becomes December of the year before.
time_t hostStamp(uint16_t time, uint16_t date) {
    std::tm t{};
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    // Lets mktime work out whether summer time applied on that date; a fixed value could shift the
    // stamp by an hour.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// Follows symbolic links, so a link counts as what it points to and a dangling link as absent. On
// failure errno is left for the caller.
bool statPath(const fs::path& p, struct stat& st) {
    return ::stat(p.c_str(), &st) == 0;
}

// Looks at the owner's write bit alone, not at whether this process could really write the file.
bool readOnly(const struct stat& st) {
    return (st.st_mode & S_IWUSR) == 0;
}

uint8_t attributesOf(const struct stat& st) {
    uint8_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= attrDirectory;
    if (readOnly(st)) a |= attrReadOnly;
    return a;
}

// Splits a DOS path at its last separator: "C:\A\B*.*" -> "C:\A\" and "B*.*".
// The file a name stands for: a symbolic link is followed to where it points, whether or not
// anything is there yet (so that a file created through a link lands where the link points).
fs::path followLinks(fs::path p) {
    // The limit ends a chain of links that leads back to itself.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        // A relative link counts from the directory that holds the link, not from the process's
        // working directory.
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p.lexically_normal();
}

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a directory";
    return "something else";
}

// Makes a directory's new or renamed entry last; a file system that cannot sync a directory
// keeps its entries its own way.
void syncDirectory(const fs::path& directory) {
    // A failure here is ignored on purpose: by this point the file itself has been synced and only
    // the lasting of its entry is in question.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A file beside target, hidden from DOS (its name starts with a dot), that no one else uses.
int makeTemporary(const fs::path& target, fs::path& made) {
    // The temporary must be in the target's own directory, because rename cannot cross file
    // systems. For "A.TXT" the template is ".A.TXT.new-XXXXXX", whose last six characters mkostemp
    // replaces in place; made is set only once the file exists.
    std::string name =
        (target.parent_path() / ("." + target.filename().string())).string() + ".new-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) made = name;
    return fd;
}

// A drive prefix stays with the directory even without a separator: "C:B*.*" gives "C:" and
// "B*.*". A bare name leaves the directory empty, and a path ending in a separator leaves the last
// part empty.
void splitLast(std::string_view path, std::string& directory, std::string& last) {
    size_t start = (path.size() >= 2 && path[1] == ':') ? 2 : 0;
    size_t cut = start;
    for (size_t i = start; i < path.size(); ++i)
        if (isSeparator(path[i])) cut = i + 1;
    directory = std::string(path.substr(0, cut));
    last = std::string(path.substr(cut));
}

}  // namespace

// The roots and the current drive must be set before the starting directory is looked up, since
// locate depends on both. Entries whose letter is not A to Z are skipped, and an unusable current
// drive becomes 2, which is C.
DosFiles::DosFiles(const MachineConfig& config, CriticalHandler onCritical)
    : onCritical_(std::move(onCritical)) {
    for (const auto& [letter, dir] : config.drives) {
        const char u = upper(letter);
        if (u < 'A' || u > 'Z') continue;
        roots_[static_cast<uint8_t>(u - 'A')] = fs::path(dir);
    }
    const char cur = upper(config.currentDrive);
    currentDrive_ = (cur >= 'A' && cur <= 'Z') ? static_cast<uint8_t>(cur - 'A') : 2;
    // The starting directory is taken when it exists; otherwise the drive's root.
    if (roots_.count(currentDrive_) != 0) {
        std::string start = std::string(1, static_cast<char>('A' + currentDrive_)) + ":\\" +
                            config.currentDirectory;
        Location loc;
        if (locate(start, doserr::invalidDrive, loc) == 0 && loc.exists && loc.directory)
            currentDirs_[currentDrive_] = loc.parts;
    }
    resetHandles();
}

// Files still open are finished here; without it a replacement would remain under its temporary
// name and the old contents would stay.
DosFiles::~DosFiles() {
    closeFiles();
}

// Gives a starting program the five standard DOS handles: 0 to 2 on CON, 3 on AUX and 4 on PRN.
// Open files are closed first, because overwriting their slots would lose the host descriptors.
// The first file opened afterwards gets handle 5.
void DosFiles::resetHandles() {
    closeFiles();
    for (auto& h : handles_) h = Handle{};
    const Device standard[] = {Device::con, Device::con, Device::con, Device::aux, Device::prn};
    for (size_t i = 0; i < std::size(standard); ++i) {
        handles_[i].kind = Handle::Kind::device;
        handles_[i].device = standard[i];
        handles_[i].access = Access::readWrite;
    }
}

void DosFiles::closeFiles() {
    for (auto& h : handles_) {
        if (h.kind != Handle::Kind::file) continue;
        // The result is dropped because no program is waiting for it; finishCreated has already
        // recorded the failure through noteFailure.
        if (h.created) finishCreated(h);  // DOS closes a process's files as close does
        ::close(h.fd);
        h = Handle{};
    }
}

const fs::path* DosFiles::driveRoot(uint8_t drive) const {
    const auto it = roots_.find(drive);
    return it == roots_.end() ? nullptr : &it->second;
}

// Resolves a DOS path to a host path one name at a time. Success does not mean that the file is
// there: when only the last name is missing it returns 0 with exists false, which is what creating
// calls need, while a missing name earlier in the path is an error. The caller chooses the code
// for a drive that is not mapped, because DOS calls differ in it. Callers should use out only
// after 0, as it may be partly filled otherwise.
uint16_t DosFiles::locate(std::string_view dosPath, uint16_t unmappedError, Location& out) const {
    out = Location{};
    uint8_t drive = currentDrive_;
    std::string_view rest = dosPath;
    if (rest.size() >= 2 && rest[1] == ':') {
        const char letter = upper(rest[0]);
        if (letter < 'A' || letter > 'Z') return unmappedError;
        drive = static_cast<uint8_t>(letter - 'A');
        rest.remove_prefix(2);
    }
    const fs::path* root = driveRoot(drive);
    if (root == nullptr) return unmappedError;
    // An empty path is refused, but a bare "C:" passes and stands for that drive's current
    // directory.
    if (rest.empty() && dosPath.size() != 2) return doserr::pathNotFound;

    // The names below the root; ".." at the root stays there, so no path leaves its drive.
    std::vector<std::string> names;
    // Each drive has its own current directory, so "D:X" starts from the one of D even when
    // another drive is current. A drive without an entry starts at its root.
    if (rest.empty() || !isSeparator(rest.front())) {
        const auto it = currentDirs_.find(drive);
        if (it != currentDirs_.end()) names = it->second;
    }
    // Works on the text alone, before the disk is touched: with A\B current, "..\C" gives the
    // names A and C. Repeated and trailing separators produce empty names, which are skipped.
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = i;
        while (j < rest.size() && !isSeparator(rest[j])) ++j;
        std::string name(rest.substr(i, j - i));
        i = j + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        // DOS reads "NAME." as "NAME".
        if (name.size() > 1 && name.back() == '.' && name != "..") name.pop_back();
        names.push_back(std::move(name));
    }

    out.drive = drive;
    fs::path host = *root;
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& want = names[k];
        std::string found;
        struct stat st {};
        // Trying the exact name saves reading the directory in the common case, and decides
        // between host names that differ only in case.
        if (!hasWildcard(want) && statPath(host / want, st)) {
            found = want;  // an exact match comes first
        } else {
            std::error_code ec;
            for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string candidate = it->path().filename().string();
                // The host lists entries in no fixed order, so the lowest in byte order wins and
                // the same path leads to the same file each time. With "Foo" and "foo" present,
                // "FOO" gives "Foo".
                if (sameIgnoringCase(candidate, want) && (found.empty() || candidate < found))
                    found = candidate;
            }
        }
        const bool lastName = k + 1 == names.size();
        if (found.empty()) {
            if (!lastName) return doserr::pathNotFound;
            // A name to create keeps the case the program gave.
            out.parts.push_back(want);
            out.host = host / want;
            return 0;
        }
        host /= found;
        // Keeps the spelling found on the host, not the one the program used, so that a current
        // directory stored from these parts later matches exactly.
        out.parts.push_back(found);
        out.host = host;
        // An entry that is listed but cannot be examined, such as a dangling link, counts as not
        // existing when it comes last. Its host path is still given, so create can follow the
        // link.
        if (!statPath(host, st)) return lastName ? 0 : doserr::pathNotFound;
        if (!lastName && !S_ISDIR(st.st_mode)) return doserr::pathNotFound;
        if (lastName) {
            out.exists = true;
            out.directory = S_ISDIR(st.st_mode);
        }
    }
    // The path named the drive's root, which has no entry to look up and is taken to exist.
    if (names.empty()) {
        out.exists = true;
        out.directory = true;
    }
    out.host = host;
    return 0;
}

// Runs a host call that reports failure by returning false with errno set, and repeats it for as
// long as the handler answers retry. The call may therefore run several times and must be able to
// start again from where it failed. Errors that are not device failures return at once as DOS
// codes.
uint16_t DosFiles::hostCall(const std::function<bool()>& call, CriticalError where, bool* ignored) {
    if (ignored != nullptr) *ignored = false;
    for (;;) {
        int err = 0;
        // An injected failure is used up once and replaces the host call for that round, so a
        // retry then makes the real call.
        if (injectedFailure_ != 0) {
            where.code = injectedFailure_;
            injectedFailure_ = 0;
            err = EIO;
            lastErrno_ = err;
        } else {
            if (call()) return 0;
            err = errno;
            // Kept for create and open, which report it after errno may have changed.
            lastErrno_ = err;
            if (!criticalCode(err, where.code)) return dosError(err);
        }
        switch (onCritical_(where)) {
            case CriticalAnswer::retry:
                continue;
            case CriticalAnswer::ignore:
                // Where ignoring makes no sense DOS takes it as a fail.
                if (where.ignoreAllowed && ignored != nullptr) {
                    *ignored = true;
                    // Reported as success although the call failed; only ignored tells the caller
                    // the difference.
                    return 0;
                }
                return doserr::failOnCriticalError;
            case CriticalAnswer::abort:
            case CriticalAnswer::fail:
                return doserr::failOnCriticalError;
        }
    }
}

// ---- Drives and directories ----

uint8_t DosFiles::selectDrive(uint8_t drive) {
    // An unmapped drive leaves the current one as it was, and the count is returned either way.
    if (roots_.count(drive) != 0) currentDrive_ = drive;
    // As many letters as DOS reports by default (LASTDRIVE=E) or as mapped.
    uint8_t count = 5;
    // The map is ordered, so its last key is the highest drive. With G mapped, which is 6, the
    // count is 7.
    if (!roots_.empty())
        count = std::max<uint8_t>(count, static_cast<uint8_t>(roots_.rbegin()->first + 1));
    return count;
}

// Drive 0 means the current one, 1 is A and so on, unlike selectDrive, where 0 is A. The path
// comes without a drive or leading backslash, so the root gives an empty string.
uint16_t DosFiles::currentDirectory(uint8_t drive, std::string& path) const {
    const uint8_t d = drive == 0 ? currentDrive_ : static_cast<uint8_t>(drive - 1);
    if (driveRoot(d) == nullptr) return doserr::invalidDrive;
    path.clear();
    const auto it = currentDirs_.find(d);
    if (it != currentDirs_.end()) {
        for (const std::string& name : it->second) {
            if (!path.empty()) path += '\\';
            path += upperCase(name);
        }
    }
    if (path.size() > 63) path.resize(63);  // DOS's 64-byte buffer with its NUL
    return 0;
}

// Sets the directory of the drive named in the path without making that drive current.
uint16_t DosFiles::changeDirectory(std::string_view path) {
    Location loc;
    if (const uint16_t e = locate(path, doserr::invalidDrive, loc)) return e;
    if (!loc.exists || !loc.directory) return doserr::pathNotFound;
    currentDirs_[loc.drive] = loc.parts;
    return 0;
}

uint16_t DosFiles::makeDirectory(std::string_view path) {
    Location loc;
    if (const uint16_t e = locate(path, doserr::pathNotFound, loc)) return e;
    // An existing file or directory of that name, in whatever case, is refused before the host is
    // asked.
    if (loc.exists) return doserr::accessDenied;
    return hostCall([&] { return ::mkdir(loc.host.c_str(), 0777) == 0; },
                    {true, 2, loc.drive, 0, false});
}

uint16_t DosFiles::removeDirectory(std::string_view path) {
    Location loc;
    if (const uint16_t e = locate(path, doserr::pathNotFound, loc)) return e;
    if (!loc.exists || !loc.directory) return doserr::pathNotFound;
    if (loc.parts.empty()) return doserr::accessDenied;  // the root
    // The current directory of its drive, or a directory above it, stays.
    const auto it = currentDirs_.find(loc.drive);
    // With A\B current, removing A or A\B is refused and A\B\C is allowed. The size test must come
    // first, or the comparison could run past the end of a shorter current directory.
    if (it != currentDirs_.end() && it->second.size() >= loc.parts.size() &&
        std::equal(loc.parts.begin(), loc.parts.end(), it->second.begin()))
        return doserr::removeCurrentDirectory;
    return hostCall([&] { return ::rmdir(loc.host.c_str()) == 0; }, {true, 2, loc.drive, 0, false});
}

bool DosFiles::freeSpace(uint8_t drive, FreeSpace& out) const {
    const uint8_t d = drive == 0 ? currentDrive_ : static_cast<uint8_t>(drive - 1);
    const fs::path* root = driveRoot(d);
    if (root == nullptr) return false;
    struct statvfs sv {};
    uint64_t total = 0, avail = 0;
    if (::statvfs(root->c_str(), &sv) == 0) {
        total = uint64_t{sv.f_blocks} * sv.f_frsize;
        avail = uint64_t{sv.f_bavail} * sv.f_frsize;
    }
    // A FAT volume: 512-byte sectors, clusters of up to 64 sectors, at most 65535 clusters;
    // larger disks show their first 2 GB as DOS would.
    constexpr uint64_t sector = 512;
    // Doubles the cluster until the count fits in a word. 1 GB needs 65536 clusters of 16 KB, one
    // too many, so it ends with 32768 clusters of 32 KB.
    uint64_t perCluster = 1;
    while (perCluster < 64 && total / (sector * perCluster) > 0xFFFF) perCluster *= 2;
    const uint64_t clusterBytes = sector * perCluster;
    out.bytesPerSector = static_cast<uint16_t>(sector);
    out.sectorsPerCluster = static_cast<uint16_t>(perCluster);
    out.totalClusters = static_cast<uint16_t>(std::min<uint64_t>(total / clusterBytes, 0xFFFF));
    // Free space is capped at the total as well, so a program never sees more free clusters than
    // the volume has. If statvfs failed, both are 0.
    out.freeClusters = static_cast<uint16_t>(
        std::min<uint64_t>(std::min<uint64_t>(avail / clusterBytes, 0xFFFF), out.totalClusters));
    return true;
}

void DosFiles::noteFailure(std::string_view action, const fs::path& file, int err) {
    noteFailure(action, file, std::strerror(err));
}

// Keeps the last eight distinct messages. A repeated one is not added again, so a program that
// retries in a loop cannot push out the others.
void DosFiles::noteFailure(std::string_view action, const fs::path& file, std::string_view reason) {
    constexpr std::size_t kept = 8;
    std::string text = std::string(action) + " " + file.string();
    const fs::path target = followLinks(file);
    if (target != file.lexically_normal()) text += " (a link to " + target.string() + ")";
    text += ": " + std::string(reason);
    if (std::find(failures_.begin(), failures_.end(), text) != failures_.end()) return;
    failures_.push_back(std::move(text));
    if (failures_.size() > kept) failures_.erase(failures_.begin());
}

// Checks the opened descriptor itself and not the name, which may lead elsewhere by now. On
// refusal it closes fd, so the caller must not use or close it again.
uint16_t DosFiles::refuseIrregular(int fd, std::string_view action, const fs::path& file) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Opened without waiting on it; from here on the file is read and written normally.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return 0;
    }
    ::close(fd);
    noteFailure(action, file, kindOf(st.st_mode) + ", not a regular file");
    return doserr::accessDenied;
}

// Completes a created file before its descriptor is closed, which is left to the caller. A
// replacement takes the old file's name only if its contents were written and synced; on failure
// the temporary is deleted and the old file stays as it was. A file that was new has no temporary
// and is only synced.
uint16_t DosFiles::finishCreated(Handle& h) {
    // Raw calls, without the critical-error path: this also runs when the process ends.
    const fs::path directory = h.target.parent_path();
    if (!h.temporary.empty() && h.diskFull) {
        ::unlink(h.temporary.c_str());
        noteFailure("did not replace", h.target,
                    "the new contents did not fit on the disk; the old file is kept");
        return doserr::accessDenied;
    }
    // The sync must come before the rename. Otherwise a crash could leave the name pointing at
    // contents that never reached the disk.
    if (::fsync(h.fd) != 0) {
        const int err = errno;
        if (!h.temporary.empty()) ::unlink(h.temporary.c_str());
        noteFailure("cannot write", h.target, err);
        return dosError(err);
    }
    if (!h.temporary.empty() && ::rename(h.temporary.c_str(), h.target.c_str()) != 0) {
        const int err = errno;
        ::unlink(h.temporary.c_str());
        noteFailure("cannot replace", h.target, err);
        return dosError(err);
    }
    syncDirectory(directory);
    return 0;
}

// ---- Files by name ----

uint16_t DosFiles::freeHandle() const {
    for (uint16_t h = 0; h < handleCount; ++h)
        if (handles_[h].kind == Handle::Kind::closed) return h;
    return handleCount;
}

// A new file is made directly under its name, while an existing one is left alone and a temporary
// is written instead. Until close, anyone opening the path still gets the old contents.
uint16_t DosFiles::create(std::string_view path, uint16_t attributes, uint16_t& handle) {
    Location loc;
    if (const uint16_t e = locate(path, doserr::pathNotFound, loc)) return e;
    if (loc.parts.empty() || loc.directory) return doserr::accessDenied;
    // Replacing the link's target and not the link keeps the link in place when finishCreated
    // renames over it.
    const fs::path target = followLinks(loc.host);
    struct stat st {};
    const bool replacing = statPath(target, st);
    if (replacing && !S_ISREG(st.st_mode)) {
        noteFailure("cannot create", loc.host, kindOf(st.st_mode) + ", not a regular file");
        return doserr::accessDenied;
    }
    if (replacing && readOnly(st)) return doserr::accessDenied;
    // The slot is looked for before the disk is touched, so a full table leaves no new file or
    // temporary behind.
    const uint16_t h = freeHandle();
    if (h == handleCount) return doserr::tooManyOpenFiles;
    int fd = -1;
    fs::path temporary;
    const uint16_t e = hostCall(
        [&] {
            if (replacing) {
                fd = makeTemporary(target, temporary);
            } else {
                // O_NONBLOCK keeps the open from waiting if a FIFO has appeared under the name
                // since the check; refuseIrregular clears it again for a regular file.
                fd = ::open(target.c_str(),
                            O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
            }
            return fd >= 0;
        },
        {true, 2, loc.drive, 0, false});
    if (e != 0) {
        noteFailure("cannot create", loc.host, lastErrno_);
        return e;
    }
    if (replacing) {
        ::fchmod(fd, st.st_mode & 07777);  // the replacement keeps the old file's permissions
    } else if (const uint16_t refused = refuseIrregular(fd, "cannot create", loc.host)) {
        return refused;
    }
    // A read-only file is created read-only, but this handle may still write it.
    if ((attributes & attrReadOnly) != 0 && ::fstat(fd, &st) == 0)
        ::fchmod(fd, st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
    Handle made;
    made.kind = Handle::Kind::file;
    made.fd = fd;
    made.access = Access::readWrite;
    made.drive = loc.drive;
    // Tells close and closeFiles to run finishCreated, without which the temporary would never be
    // renamed.
    made.created = true;
    made.target = target;
    made.temporary = temporary;
    handles_[h] = made;
    handle = h;
    return 0;
}

// Opens an existing file in place, with no temporary, so writes change it at once.
uint16_t DosFiles::open(std::string_view path, uint8_t accessCode, uint16_t& handle) {
    // Bits 4-6 (sharing) and 7 (inheritance) do not matter to a single process.
    const uint8_t access = accessCode & 0x07;
    if (access > 2) return doserr::invalidAccessCode;
    Location loc;
    if (const uint16_t e = locate(path, doserr::pathNotFound, loc)) return e;
    if (!loc.exists) return doserr::fileNotFound;
    if (loc.directory) return doserr::accessDenied;
    struct stat st {};
    if (statPath(loc.host, st) && !S_ISREG(st.st_mode)) {
        // Opening a FIFO or a device could wait for ever, or act on the device.
        noteFailure("cannot open", loc.host, kindOf(st.st_mode) + ", not a regular file");
        return doserr::accessDenied;
    }
    // Checked here because the host may let a privileged process write a file whose write bit is
    // clear.
    if (access != 0 && statPath(loc.host, st) && readOnly(st)) return doserr::accessDenied;
    const uint16_t h = freeHandle();
    if (h == handleCount) return doserr::tooManyOpenFiles;
    // Indexed by the access code: 0 reads, 1 writes, 2 does both. The range test above keeps the
    // index valid.
    const int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    int fd = -1;
    const uint16_t e = hostCall(
        [&] {
            fd = ::open(loc.host.c_str(), flags[access] | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            return fd >= 0;
        },
        {false, 2, loc.drive, 0, false});
    if (e != 0) {
        noteFailure("cannot open", loc.host, lastErrno_);
        return e;
    }
    // What was checked above may have been swapped for something else since.
    if (const uint16_t refused = refuseIrregular(fd, "cannot open", loc.host)) return refused;
    Handle opened;
    opened.kind = Handle::Kind::file;
    opened.fd = fd;
    opened.access = static_cast<Access>(access);
    opened.drive = loc.drive;
    handles_[h] = opened;
    handle = h;
    return 0;
}

uint16_t DosFiles::remove(std::string_view path) {
    Location loc;
    if (const uint16_t e = locate(path, doserr::pathNotFound, loc)) return e;
    // locate compares names literally, so it could find a host file whose own name holds a '*'.
    // Such a name is still refused, as deleting by pattern is not offered here.
    if (!loc.exists || hasWildcard(loc.parts.empty() ? "" : loc.parts.back()))
        return doserr::fileNotFound;
    if (loc.directory) return doserr::accessDenied;
    struct stat st {};
    if (statPath(loc.host, st) && readOnly(st)) return doserr::accessDenied;
    // Removes a symbolic link itself and not its target, although the read-only test above looked
    // at the target.
    return hostCall([&] { return ::unlink(loc.host.c_str()) == 0; },
                    {true, 2, loc.drive, 0, false});
}

uint16_t DosFiles::getAttributes(std::string_view path, uint16_t& attributes) {
    Location loc;
    if (const uint16_t e = locate(path, doserr::pathNotFound, loc)) return e;
    if (!loc.exists) return doserr::fileNotFound;
    struct stat st {};
    const uint16_t e =
        hostCall([&] { return statPath(loc.host, st); }, {false, 2, loc.drive, 0, false});
    if (e != 0) return e;
    attributes = attributesOf(st);
    return 0;
}

// Hidden, system and archive bits are accepted and have no effect. Setting read-only takes write
// permission from everyone, but clearing it gives it back to the owner alone: 0666 becomes 0444
// and then 0644.
uint16_t DosFiles::setAttributes(std::string_view path, uint16_t attributes) {
    if ((attributes & (attrVolume | attrDirectory)) != 0) return doserr::accessDenied;
    Location loc;
    if (const uint16_t e = locate(path, doserr::pathNotFound, loc)) return e;
    if (!loc.exists) return doserr::fileNotFound;
    struct stat st {};
    if (!statPath(loc.host, st)) return dosError(errno);
    // Only the read-only bit has a host meaning: the write permissions.
    mode_t mode = st.st_mode & 07777;
    if ((attributes & attrReadOnly) != 0)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    return hostCall([&] { return ::chmod(loc.host.c_str(), mode) == 0; },
                    {true, 2, loc.drive, 0, false});
}

uint16_t DosFiles::rename(std::string_view from, std::string_view to) {
    Location src, dst;
    if (const uint16_t e = locate(from, doserr::pathNotFound, src)) return e;
    if (const uint16_t e = locate(to, doserr::pathNotFound, dst)) return e;
    if (!src.exists || src.parts.empty()) return doserr::fileNotFound;
    if (src.drive != dst.drive) return doserr::notSameDevice;
    // Since names match in any case, a rename that changes only the case finds the file itself as
    // the destination and is refused.
    if (dst.exists || dst.parts.empty()) return doserr::accessDenied;
    return hostCall([&] { return ::rename(src.host.c_str(), dst.host.c_str()) == 0; },
                    {true, 2, src.drive, 0, false});
}

// Reads the whole directory at once and keeps the matches, so files made or deleted during the
// search do not disturb it. The DTA must have room for 0x1E + 13 = 43 bytes and is left untouched
// when nothing is found.
uint16_t DosFiles::findFirst(std::string_view pattern, uint16_t attributes, uint8_t* dta) {
    std::string directory, last;
    splitLast(pattern, directory, last);
    // Without a directory the search means the current one; locate would refuse an empty path, so
    // "." is added.
    if (directory.empty() || (directory.size() == 2 && directory[1] == ':')) directory += '.';
    Location loc;
    if (const uint16_t e = locate(directory, doserr::pathNotFound, loc)) return e;
    if (!loc.exists || !loc.directory) return doserr::pathNotFound;
    // DOS programs expect different codes for a pattern that matches nothing and for a plain name
    // that is missing.
    const uint16_t none = hasWildcard(last) ? doserr::noMoreFiles : doserr::fileNotFound;
    // A search for the volume label alone finds nothing: the drives have no labels.
    if (last.empty() || attributes == attrVolume) return none;
    const std::string wanted = fcbForm(last);

    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(loc.host, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string ua = upperCase(a), ub = upperCase(b);
        // Sorted as the program will see the names, in upper case. The host spelling settles ties,
        // so the order does not depend on how the host lists the directory.
        return ua != ub ? ua < ub : a < b;
    });
    // Subdirectories list "." and ".." first, as DOS keeps them.
    if (!loc.parts.empty() && (attributes & attrDirectory) != 0)
        names.insert(names.begin(), {".", ".."});

    Search search;
    search.id = nextSearchId_++;
    // Zero is skipped when the counter wraps.
    if (nextSearchId_ == 0) nextSearchId_ = 1;
    for (const std::string& name : names) {
        const bool dots = name == "." || name == "..";
        if (!dots && !isShortName(name)) continue;  // DOS could not show it
        if (!fcbMatches(wanted, fcbForm(name))) continue;
        struct stat st {};
        if (!statPath(loc.host / name, st)) continue;
        const uint8_t attr = attributesOf(st);
        // The directory bit adds directories to the files and does not limit the search to them.
        // Read-only files are listed whether or not they were asked for.
        if ((attr & attrDirectory) != 0 && (attributes & attrDirectory) == 0) continue;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        FoundEntry f;
        f.attribute = attr;
        dosStamp(st.st_mtime, f.time, f.date);
        // A directory shows size 0, and a file too large for the double word shows the largest
        // value it can hold.
        f.size = S_ISDIR(st.st_mode)
                     ? 0
                     : static_cast<uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
        f.name = upperCase(name);
        search.entries.push_back(std::move(f));
    }
    if (search.entries.empty()) return none;

    std::memset(dta, 0, dtaName + dtaNameBytes);
    dta[dtaDrive] = static_cast<uint8_t>(loc.drive + 1);
    std::memcpy(dta + dtaPattern, wanted.data(), 11);
    dta[dtaSearchAttr] = static_cast<uint8_t>(attributes);
    putWord(dta + dtaIndex, 0);
    putWord(dta + dtaSearchId, search.id);
    searches_.push_back(std::move(search));
    if (searches_.size() > searchesKept) searches_.pop_front();
    // The index is still 0, so this delivers the first match and moves the index on for the next
    // call.
    return findNext(dta);
}

// Everything needed to continue comes from the DTA, so a program can run several searches side by
// side with a DTA for each. If the search was dropped from the list to make room, it simply ends
// with no more files.
uint16_t DosFiles::findNext(uint8_t* dta) {
    const uint16_t id = getWord(dta + dtaSearchId);
    const uint16_t index = getWord(dta + dtaIndex);
    const auto it = std::find_if(searches_.begin(), searches_.end(),
                                 [id](const Search& s) { return s.id == id; });
    if (it == searches_.end() || index >= it->entries.size()) return doserr::noMoreFiles;
    const FoundEntry& f = it->entries[index];
    putWord(dta + dtaIndex, static_cast<uint16_t>(index + 1));
    dta[dtaAttr] = f.attribute;
    putWord(dta + dtaTime, f.time);
    putWord(dta + dtaDate, f.date);
    putWord(dta + dtaSize, static_cast<uint16_t>(f.size & 0xFFFF));
    putWord(dta + dtaSize + 2, static_cast<uint16_t>(f.size >> 16));
    std::memset(dta + dtaName, 0, dtaNameBytes);
    // The copy stops one byte short of the field, which was just cleared, so the name always ends
    // in NUL.
    std::memcpy(dta + dtaName, f.name.data(), std::min(f.name.size(), dtaNameBytes - 1));
    return 0;
}

// ---- Files by handle ----

bool DosFiles::isDevice(uint16_t handle, Device& device) const {
    if (handle >= handleCount || handles_[handle].kind != Handle::Kind::device) return false;
    device = handles_[handle].device;
    return true;
}

// Returns null for a closed, out-of-range or device handle alike; read and write here therefore
// serve files only. The pointer refers to the table slot and is good until the handle is closed.
DosFiles::Handle* DosFiles::fileHandle(uint16_t handle) {
    if (handle >= handleCount || handles_[handle].kind != Handle::Kind::file) return nullptr;
    return &handles_[handle];
}

// The slot is freed even when finishing the file fails, so the error is reported once and the
// handle cannot be closed again.
uint16_t DosFiles::close(uint16_t handle) {
    if (handle >= handleCount || handles_[handle].kind == Handle::Kind::closed)
        return doserr::invalidHandle;
    Handle& h = handles_[handle];
    uint16_t e = 0;
    if (h.kind == Handle::Kind::file) {
        // Must come before the descriptor is closed, because finishCreated still syncs through it.
        if (h.created) e = finishCreated(h);
        ::close(h.fd);
    }
    h = Handle{};
    return e;
}

// Reads until the buffer is full or the file ends. The count goes out as a word, so the buffer
// must not exceed 65535 bytes. After an error or an ignored failure, done tells how much arrived.
uint16_t DosFiles::read(uint16_t handle, std::span<uint8_t> into, uint16_t& done) {
    done = 0;
    Handle* h = fileHandle(handle);
    if (h == nullptr) return doserr::invalidHandle;
    if (h->access == Access::write) return doserr::accessDenied;
    size_t total = 0;
    bool ignored = false;
    const uint16_t e = hostCall(
        [&] {
            // total lives outside the call, so a retry after a device failure goes on behind the
            // bytes already read.
            while (total < into.size()) {
                const ssize_t n = ::read(h->fd, into.data() + total, into.size() - total);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                if (n == 0) break;  // end of file
                total += static_cast<size_t>(n);
            }
            return true;
        },
        {false, 3, h->drive, 0, true}, &ignored);
    done = static_cast<uint16_t>(total);
    return e;
}

uint16_t DosFiles::write(uint16_t handle, std::span<const uint8_t> from, uint16_t& done) {
    done = 0;
    Handle* h = fileHandle(handle);
    if (h == nullptr) return doserr::invalidHandle;
    if (h->access == Access::read) return doserr::accessDenied;
    // Writing zero bytes is DOS's way to set the file's length: it is cut or extended to the
    // current position.
    if (from.empty()) {
        return hostCall(
            [&] {
                const off_t at = ::lseek(h->fd, 0, SEEK_CUR);
                return at >= 0 && ::ftruncate(h->fd, at) == 0;
            },
            {true, 3, h->drive, 0, true});
    }
    size_t total = 0;
    bool ignored = false;
    const uint16_t e = hostCall(
        [&] {
            while (total < from.size()) {
                const ssize_t n = ::write(h->fd, from.data() + total, from.size() - total);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // A full disk is a short write, not an error, as DOS reports it.
                    if (errno == ENOSPC || errno == EFBIG) {
                        // The mark stays on the handle, so a replacement that once ran out of room
                        // is discarded at close and the old file is kept. The program sees success
                        // with done smaller than it asked for.
                        h->diskFull = true;
                        return true;
                    }
                    return false;
                }
                total += static_cast<size_t>(n);
            }
            return true;
        },
        {true, 3, h->drive, 0, true}, &ignored);
    done = static_cast<uint16_t>(total);
    return e;
}

// The offset is signed for each origin, so -10 from the end is ten bytes before it. Moving past
// the end is allowed and does not change the file's size.
uint16_t DosFiles::seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
    Handle* h = fileHandle(handle);
    if (h == nullptr) {
        Device d;
        if (!isDevice(handle, d)) return doserr::invalidHandle;
        position = 0;  // a device has no position
        return 0;
    }
    if (origin > 2) return doserr::invalidFunction;
    const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const off_t at = ::lseek(h->fd, offset, whence[origin]);
    // A position before the start of the file is refused.
    if (at < 0) return doserr::invalidFunction;
    position = static_cast<uint32_t>(at);
    return 0;
}

// Reads the time from the open descriptor, so for a file being replaced it is that of the
// temporary, not of the old file.
uint16_t DosFiles::fileTime(uint16_t handle, uint16_t& time, uint16_t& date) {
    Handle* h = fileHandle(handle);
    if (h == nullptr) return doserr::invalidHandle;
    struct stat st {};
    if (::fstat(h->fd, &st) != 0) return dosError(errno);
    dosStamp(st.st_mtime, time, date);
    return 0;
}

uint16_t DosFiles::setFileTime(uint16_t handle, uint16_t time, uint16_t date) {
    Handle* h = fileHandle(handle);
    if (h == nullptr) return doserr::invalidHandle;
    // The first entry is the access time, which is left as it is; only the modification time is
    // set.
    struct timespec times[2] = {{0, UTIME_OMIT}, {hostStamp(time, date), 0}};
    return hostCall([&] { return ::futimens(h->fd, times) == 0; }, {true, 2, h->drive, 0, false});
}

uint16_t DosFiles::deviceInformation(uint16_t handle, uint16_t& info) const {
    if (handle >= handleCount) return doserr::invalidHandle;
    const Handle& h = handles_[handle];
    // A file's word is just its drive number, 2 for C, while the device words have bit 7 set,
    // which is how programs tell the two apart.
    switch (h.kind) {
        case Handle::Kind::closed:
            return doserr::invalidHandle;
        case Handle::Kind::file:
            info = h.drive;  // bits 0-5 the drive, bit 7 clear: a file
            return 0;
        case Handle::Kind::device:
            // Bit 7: a device; CON is the standard input and output.
            info = h.device == Device::con ? 0x80D3 : (h.device == Device::prn ? 0xA8C0 : 0x80C0);
            return 0;
    }
    return doserr::invalidHandle;
}

}  // namespace orvex::pc
