/*
 * Looks through the data directory for a file by name, ignoring case, and words a message when its
 * size differs from the expected one.
 */
#include "host/data_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace orvex::host {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::string> wrongSizeAdvice(const std::filesystem::path& dataDirectory,
                                           const std::string& name, std::size_t size) {
    std::error_code ec;
    // With an error code instead of exceptions, a directory that is missing or unreadable ends the
    // loop and yields no advice.
    for (std::filesystem::directory_iterator it(dataDirectory, ec), end; !ec && it != end;
         it.increment(ec)) {
        // The first entry that matches decides; later ones differing only in case are not looked
        // at.
        if (!sameIgnoringCase(it->path().filename().string(), name)) continue;
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file is judged by its target's size.
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        const auto held = static_cast<std::size_t>(st.st_size);
        if (held == size) return std::nullopt;
        return it->path().string() + " holds " + std::to_string(held) + " bytes, not the " +
               std::to_string(size) +
               " of a whole file: move it away (or delete it) and ORVEX starts with a new one";
    }
    return std::nullopt;
}

}  // namespace orvex::host
