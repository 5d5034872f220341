// The two questions every Linux program answers: --help and --version.
//
// The command line is otherwise the program's DOS command tail, where "--help" would read
// as /h (a Hercules card); only a command line of exactly one of these words is taken as
// the question, since no one types it meaning the switch.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvex::host {

// The text to print on standard output before exiting 0, or nothing for a command tail.
std::optional<std::string> linuxOptionAnswer(const std::vector<std::string>& args);

}  // namespace orvex::host
