// The one way a test writes a params.dat: the record the program holds before it reads one
// (the defaults of a new file), changed by the test. A file that is not a record (short,
// empty, a folder) is written as plain bytes instead.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/user_memory.h"

namespace orvex::test {

using Settings = std::function<void(UserMemory&)>;

// The built-in record with `change` applied.
UserMemory userMemoryWith(const Settings& change = {});
// A record as the 244 bytes of the file.
std::string paramsBytes(const UserMemory& um);
// Writes folder/params.dat from the built-in record with `change` applied.
void writeParams(const std::filesystem::path& folder, const Settings& change = {});

}  // namespace orvex::test
