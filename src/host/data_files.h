// What the end of a run tells the user about the data directory's files when the program
// could not use them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orvex::host {

// A file of the data directory (its name in any case) that is a regular file of the wrong
// size: what it holds and the way out. Nothing when it is missing, has the size, or is not a
// regular file (the machine names those reasons itself).
std::optional<std::string> wrongSizeAdvice(const std::filesystem::path& dataDirectory,
                                           const std::string& name, std::size_t size);

}  // namespace orvex::host
