// The modem's command side: the input is what a terminal types in command mode, of any
// length and content. Each command line it completes is read and its settings applied, its
// results are framed as the settings then say, and a dial's number is read as the modem
// reads it; the same bytes are read as a phone list too. Nothing here touches the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/modem_commands.h"
#include "host/modem_phone_list.h"

namespace {

using namespace orvex::host::modem;

// Settings no command line may leave behind.
void check(const Profile& p) {
    if (p.resultLevel < 0 || p.resultLevel > 4) std::abort();
    if (p.s[reg::endOfLine] > 127 || p.s[reg::lineFeed] > 127 || p.s[reg::backspace] > 127)
        std::abort();
    if (p.selectedRegister < 0 || p.selectedRegister >= registerCount) std::abort();
    if (static_cast<int>(p.dtr) > 3 || static_cast<int>(p.dcd) > 1) std::abort();
}

void run(const std::string& line, Profile& profile) {
    auto commands = parseCommandLine(line);
    if (!commands) return;
    for (const Command& c : *commands) {
        if (applySetting(c, profile)) continue;
        if (c.kind == Command::Kind::dial) {
            const DialPlan plan = planDial(c.number);
            if (plan.pauses < 0) std::abort();
        }
        if (c.kind == Command::Kind::readRegister && (c.value < -1 || c.value >= registerCount))
            std::abort();
    }
    check(profile);
    for (Result r : {Result::ok, Result::connect, Result::busy, Result::noAnswer})
        (void)resultText(reported(r, profile), profile, 2400);
    (void)settingsReport(profile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Profile profile;
    CommandLineEditor editor;
    for (size_t i = 0; i < size; ++i) {
        const auto event = editor.feed(data[i], profile);
        if (editor.line().size() > commandLineLimit) std::abort();
        if (event == CommandLineEditor::Event::line && !editor.overflowed())
            run(editor.line(), profile);
        else if (event == CommandLineEditor::Event::repeat)
            run(editor.lastLine(), profile);
    }
    const auto list =
        PhoneList::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    (void)list.find({"bbs"});
    return 0;
}
