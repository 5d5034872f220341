/*
 * Checks which line settings parseLineSpec accepts, how it words its refusals, and what openLine
 * makes of a default LineSpec. The parsing tests are mostly tables: each row's text is parsed, and
 * its other columns are compared with the returned fields or with the error string. Accepted texts
 * are parsed without a port index, while the table of refusals passes one so that the messages
 * carry a COM name. The final test opens a line and uses it with no connection behind it.
 */
#include "host/line_spec.h"

#include <gtest/gtest.h>

namespace orvex::host {
namespace {

using Kind = LineSpec::Kind;

// One accepted text with the whole result expected from it. Fields that do not apply to the kind
// are compared too, so a new row must give their defaults: empty strings, lockFile true and port
// 0.
struct GoodCase {
    const char* text;
    Kind kind;
    const char* command;
    const char* device;
    bool lockFile;
    const char* host;
    // Stays 0 for kinds without a port. Telnet falls back to 23 when the text gives none, whereas
    // tcp has no default and is refused.
    uint16_t port;
};

// Only the first colon ends the kind, so "pty:ssh host:22" keeps "ssh host:22" as its command.
// Brackets are stripped from an IPv6 host: "tcp:[::1]:7" gives host "::1" and port 7.
TEST(ParseLineSpec, ReadsEveryForm) {
    const GoodCase cases[] = {
        {"none", Kind::none, "", "", true, "", 0},
        {"pty", Kind::pty, "", "", true, "", 0},
        {"pty:vi -R notes.txt", Kind::pty, "vi -R notes.txt", "", true, "", 0},
        {"pty:ssh host:22", Kind::pty, "ssh host:22", "", true, "", 0},
        {"serial:/dev/ttyS0", Kind::serial, "", "/dev/ttyS0", true, "", 0},
        {"serial:/dev/ttyUSB1,lock=no", Kind::serial, "", "/dev/ttyUSB1", false, "", 0},
        {"tcp:127.0.0.1:2323", Kind::tcp, "", "", true, "127.0.0.1", 2323},
        {"tcp:localhost:65535", Kind::tcp, "", "", true, "localhost", 65535},
        {"tcp:[::1]:7", Kind::tcp, "", "", true, "::1", 7},
        {"telnet:bbs.example:2323", Kind::telnet, "", "", true, "bbs.example", 2323},
        {"telnet:127.0.0.1", Kind::telnet, "", "", true, "127.0.0.1", 23},
        {"telnet:[::1]", Kind::telnet, "", "", true, "::1", 23},
    };
    for (const GoodCase& c : cases) {
        std::string error;
        auto lineSpec = parseLineSpec(c.text, error);
        // Must be an ASSERT, because the checks below dereference the optional. A failure here
        // ends the test, leaving later rows unchecked.
        ASSERT_TRUE(lineSpec.has_value()) << c.text << ": " << error;
        EXPECT_EQ(lineSpec->kind, c.kind) << c.text;
        EXPECT_EQ(lineSpec->command, c.command) << c.text;
        EXPECT_EQ(lineSpec->device, c.device) << c.text;
        EXPECT_EQ(lineSpec->lockFile, c.lockFile) << c.text;
        EXPECT_EQ(lineSpec->host, c.host) << c.text;
        EXPECT_EQ(lineSpec->port, c.port) << c.text;
    }
}

TEST(ParseLineSpec, ReadsTheModemsOptions) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
        const char* phoneList;
        // True unless the text says pace=no.
        bool pacing;
    };
    const Case cases[] = {
        {"modem", "", 0, "", true},
        {"modem:listen=2323", "127.0.0.1", 2323, "", true},
        {"modem:listen=localhost:23", "127.0.0.1", 23, "", true},
        {"modem:listen=0.0.0.0:2323,pace=no", "0.0.0.0", 2323, "", false},
        {"modem:listen=[::]:2323", "::", 2323, "", true},
        {"modem:phones=/etc/bbs.txt,pace=yes", "", 0, "/etc/bbs.txt", true},
    };
    for (const Case& c : cases) {
        std::string error;
        auto lineSpec = parseLineSpec(c.text, error);
        ASSERT_TRUE(lineSpec.has_value()) << c.text << ": " << error;
        EXPECT_EQ(lineSpec->kind, Kind::modem) << c.text;
        EXPECT_EQ(lineSpec->host, c.host) << c.text;
        EXPECT_EQ(lineSpec->port, c.port) << c.text;
        EXPECT_EQ(lineSpec->phoneList, c.phoneList) << c.text;
        EXPECT_EQ(lineSpec->pacing, c.pacing) << c.text;
    }
}

// Messages are compared in full, so rewording one in the parser means changing its row here. Kind
// names are case-sensitive, which is why "Pty" is refused.
TEST(ParseLineSpec, NamesTheTextAndTheFault) {
    const std::pair<const char*, const char*> cases[] = {
        {"foo", "COM2: unknown line kind 'foo' (use pty, serial, tcp, telnet, modem or none)"},
        {"Pty", "COM2: unknown line kind 'Pty' (use pty, serial, tcp, telnet, modem or none)"},
        {"", "COM2: empty line setting (use pty, serial, tcp, telnet, modem or none)"},
        {"none:x", "COM2: 'none:x': 'none' takes nothing after it"},
        {"pty:", "COM2: 'pty:': missing command after 'pty:' (write pty for your shell)"},
        {"serial", "COM2: 'serial': missing device (write serial:/dev/ttyS0)"},
        {"serial:", "COM2: 'serial:': missing device (write serial:/dev/ttyS0)"},
        {"serial:/dev/ttyS0,lock=maybe",
         "COM2: 'serial:/dev/ttyS0,lock=maybe': unknown option 'lock=maybe' (use lock=yes or "
         "lock=no)"},
        {"tcp", "COM2: 'tcp': missing host (write tcp:HOST:PORT)"},
        {"tcp:localhost", "COM2: 'tcp:localhost': missing port (write tcp:HOST:PORT)"},
        {"tcp:localhost:", "COM2: 'tcp:localhost:': missing port (write tcp:HOST:PORT)"},
        {"tcp::23", "COM2: 'tcp::23': missing host (write tcp:HOST:PORT)"},
        {"tcp:localhost:99999", "COM2: 'tcp:localhost:99999': bad port '99999' (use 1 to 65535)"},
        {"tcp:localhost:0", "COM2: 'tcp:localhost:0': bad port '0' (use 1 to 65535)"},
        {"telnet:localhost:2x", "COM2: 'telnet:localhost:2x': bad port '2x' (use 1 to 65535)"},
        {"telnet:localhost:-1", "COM2: 'telnet:localhost:-1': bad port '-1' (use 1 to 65535)"},
        {"tcp:::1:23", "COM2: 'tcp:::1:23': put an IPv6 address in brackets, as in [::1]:23"},
        {"tcp:[::1:23", "COM2: 'tcp:[::1:23': missing ']' after the IPv6 address"},
        {"tcp:[::1]23", "COM2: 'tcp:[::1]23': expected ':' after ']'"},
        {"modem:", "COM2: 'modem:': nothing after 'modem:' (write modem for no options)"},
        {"modem:listen=0",
         "COM2: 'modem:listen=0': bad listen address '0' (write listen=PORT or "
         "listen=HOST:PORT, port 1 to 65535)"},
        {"modem:listen=::1:23",
         "COM2: 'modem:listen=::1:23': bad listen address '::1:23' (write listen=PORT or "
         "listen=HOST:PORT, port 1 to 65535)"},
        {"modem:pace=maybe",
         "COM2: 'modem:pace=maybe': unknown option 'pace=maybe' (use listen=PORT, "
         "phones=FILE, pace=yes or pace=no)"},
        {"modem:phones=",
         "COM2: 'modem:phones=': unknown option 'phones=' (use listen=PORT, phones=FILE, "
         "pace=yes or pace=no)"},
    };
    for (const auto& [text, message] : cases) {
        std::string error;
        // The index counts from zero, so 1 appears in the messages as "COM2: ".
        EXPECT_FALSE(parseLineSpec(text, error, 1).has_value()) << text;
        EXPECT_EQ(error, message);
    }
}

// With no index the message begins at the quoted text, leaving the caller free to add a prefix.
TEST(ParseLineSpec, LeavesThePortPrefixToTheCallerWhenNoPortIsGiven) {
    std::string error;
    EXPECT_FALSE(parseLineSpec("tcp:x", error).has_value());
    EXPECT_EQ(error, "'tcp:x': missing port (write tcp:HOST:PORT)");
}

TEST(OpenLine, NoneIsADeadLineThatIsNotAFailure) {
    // Starts non-empty so that the check below proves openLine clears it; an empty string would
    // pass even if left untouched.
    std::string error = "stale";
    auto line = openLine(LineSpec{}, 2, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(line->failure(), "");
    EXPECT_EQ(line->describe(), "COM3: not connected");
    EXPECT_EQ(line->modemLines(), ModemLines{});
    // The byte is accepted although nothing is connected, so a sender sees no refusal from a dead
    // line.
    EXPECT_TRUE(line->transmit('a'));
    EXPECT_FALSE(line->receive().has_value());
}

}  // namespace
}  // namespace orvex::host
