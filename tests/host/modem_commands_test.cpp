/*
 * Types command lines into a modem that has no network and compares the bytes that come back, then
 * calls the helpers behind it directly: result wording, result levels, dial-string planning and
 * the phone list. Each typed case gets a fresh modem, while the lines inside one case share it, so
 * a setting made by an earlier line still holds for the last. Dialling and the phone list meet in
 * the names a dial plan yields, which are what the list is searched for.
 */
#include "host/modem_commands.h"

#include <gtest/gtest.h>

#include "host/line_modem.h"
#include "host/modem_phone_list.h"
#include "support/virtual_host.h"

namespace orvex::host {
namespace {

// With pacing off, the answer can be collected right after the last character is typed; type()
// neither moves the clock nor polls.
ModemLine::Options unpaced() {
    ModemLine::Options options;
    options.pacing = false;
    return options;
}

// A modem with no network behind it: what the terminal types and what comes back.
struct BareModem {
    // The order of these members matters: clock is built on policy and line keeps to clock, so
    // each must be constructed before, and destroyed after, the one that uses it.
    test::AdvanceClock policy;
    test::VirtualHost clock{policy};
    ModemLine line{unpaced(), 0, &clock};

    // Sends the bytes first and only then empties the line, so the result holds the echo followed
    // by the answer. Nothing is left over for the next call to pick up.
    std::string type(std::string_view bytes) {
        for (char c : bytes) EXPECT_TRUE(line.transmit(static_cast<uint8_t>(c)));
        std::string got;
        while (auto b = line.receive()) got.push_back(static_cast<char>(b->value));
        return got;
    }
};

TEST(ModemCommands, AnswersEachCommandLineAsSet) {
    struct Case {
        std::vector<std::string> typed;  // each line on the same modem, in order
        // Includes the echo while that is on: "AT\r\r\nOK\r\n" is the typed "AT\r" and then
        // "\r\nOK\r\n".
        std::string lastAnswer;          // what the last one brings back
    };
    // ATE0 as a first line removes the echo from the comparison. ATZ and AT&F bring it back along
    // with S7=050, which is why "ATS7?\r" shows up in those answers. S4=13 replaces the line feed,
    // so "\r\nOK\r\n" becomes "\r\rOK\r\r". In digit form (V0) a result is the number and one
    // carriage return. The 300 E's are echoed in full, yet the line is refused.
    const Case cases[] = {
        {{"AT\r"}, "AT\r\r\nOK\r\n"},
        {{"at\r"}, "at\r\r\nOK\r\n"},
        {{"noise AT\r"}, "noise AT\r\r\nOK\r\n"},
        {{"hello\r"}, "hello\r"},  // no AT: no answer
        {{"ATE0\r", "AT\r"}, "\r\nOK\r\n"},
        {{"ATE0V0\r", "AT\r"}, "0\r"},
        {{"ATE0V0\r", "ATX9\r"}, "4\r"},
        {{"ATE0Q1\r", "ATX9\r"}, ""},
        {{"ATE0Q1\r", "ATQ0\r"}, "\r\nOK\r\n"},
        {{"ATE0\r", "ATS7=60 S7?\r"}, "\r\n060\r\n\r\nOK\r\n"},
        {{"ATE0\r", "ATS12?\r"}, "\r\n050\r\n\r\nOK\r\n"},
        {{"ATE0\r", "ATS2=42S2?\r"}, "\r\n042\r\n\r\nOK\r\n"},
        {{"ATE0\r", "ATS3=200\r"}, "\r\nERROR\r\n"},
        {{"ATE0\r", "ATS38=1\r"}, "\r\nERROR\r\n"},
        {{"ATE0\r", "ATS7=256\r"}, "\r\nERROR\r\n"},
        {{"ATE0\r", "ATS0=2\r", "ATS0?\r"}, "\r\n002\r\n\r\nOK\r\n"},
        {{"ATE0\r", "ATS4=13\r", "AT\r"}, "\r\rOK\r\r"},
        {{"ATE0\r", "ATS7=9\r", "ATZ\r", "ATS7?\r"}, "ATS7?\r\r\n050\r\n\r\nOK\r\n"},
        {{"ATE0\r", "ATS7=9\r", "AT&F\r", "ATS7?\r"}, "ATS7?\r\r\n050\r\n\r\nOK\r\n"},
        {{"ATE0\r", "ATX0 Q0 V1 L2 M0 B1 &C0 &D3 &K3\r"}, "\r\nOK\r\n"},
        {{"ATE0\r", "AT&D4\r"}, "\r\nERROR\r\n"},
        {{"ATE0\r", "AT&W\r"}, "\r\nERROR\r\n"},
        {{"ATE0\r", "ATY\r"}, "\r\nERROR\r\n"},
        // An error carries out nothing of its line.
        {{"ATE0\r", "ATV0 X9\r", "AT\r"}, "\r\nOK\r\n"},
        {{"ATE0\r", "ATI0\r"}, "\r\nORVEX modem\r\n\r\nOK\r\n"},
        {{"ATE0\r", "ATH0\r"}, "\r\nOK\r\n"},
        {{"ATE0\r", "ATO\r"}, "\r\nNO CARRIER\r\n"},
        // A number nobody has, with and without the dial modifiers.
        {{"ATE0\r", "ATDT 555-1212\r"}, "\r\nNO CARRIER\r\n"},
        {{"ATE0\r", "ATD1,555W1212;\r"}, "\r\nNO CARRIER\r\n"},
        {{"ATE0\r", "ATD\r"}, "\r\nNO CARRIER\r\n"},
        {{"ATE0V0\r", "ATDT5551212\r"}, "3\r"},
        // Backspace takes a character back from the line and from the screen.
        {{"ATX3\b9\r"}, "ATX3\b \b9\r\r\nERROR\r\n"},
        {{"ATE0\r", "ATX9\b3\r"}, "\r\nOK\r\n"},
        // A/ repeats the last line at once.
        {{"ATE0\r", "ATS7?\r", "A/"}, "\r\n050\r\n\r\nOK\r\n"},
        {{"ATS7?\r", "a/"}, "a/\r\n050\r\n\r\nOK\r\n"},
        {{"AT" + std::string(300, 'E') + "\r"}, "AT" + std::string(300, 'E') + "\r\r\nERROR\r\n"},
    };
    for (const Case& c : cases) {
        BareModem modem;
        std::string last;
        // Each pass overwrites last, so earlier lines act only as set-up and their answers are not
        // compared.
        for (const std::string& line : c.typed) last = modem.type(line);
        EXPECT_EQ(last, c.lastAnswer) << c.typed.back();
    }
}

TEST(ModemCommands, ReportsTheSettingsInForce) {
    BareModem modem;
    modem.type("ATE0\r");
    // &V stands last on the line, so the report must already show what the commands before it on
    // that same line have set.
    const std::string report = modem.type("ATX3V1&C0&D1S0=3&V\r");
    // 40 characters reach exactly to the end of the first register: 2 for the line break, 29 for
    // the settings, 2 for the next break and 7 for "S00:003".
    EXPECT_EQ(report.substr(0, 40), "\r\nE0 L1 M1 Q0 V1 X3 &C0 &D1 &K0\r\nS00:003");
    EXPECT_NE(report.find("S07:050"), std::string::npos);
    EXPECT_TRUE(report.ends_with("S37:000\r\n\r\nOK\r\n"));
}

TEST(ModemCommands, ConnectNamesTheSpeedInWordsOrDigits) {
    struct Case {
        uint32_t baud;
        bool verbose;
        int level;
        std::string text;
    };
    const Case cases[] = {
        {2400, true, 4, "\r\nCONNECT 2400\r\n"},
        {115200, true, 1, "\r\nCONNECT 115200\r\n"},
        {9600, true, 0, "\r\nCONNECT\r\n"},
        {1200, false, 4, "5\r"},
        {2400, false, 4, "10\r"},
        {9600, false, 4, "12\r"},
        {19200, false, 4, "16\r"},
        {38400, false, 4, "17\r"},
        {115200, false, 4, "19\r"},
        {300, false, 4, "1\r"},
        {9600, false, 0, "1\r"},
    };
    for (const Case& c : cases) {
        modem::Profile p;
        p.verbose = c.verbose;
        // Level 0 drops the speed in both forms, giving a bare CONNECT or 1. At 300 baud the digit
        // is 1 even at level 4.
        p.resultLevel = c.level;
        EXPECT_EQ(modem::resultText(modem::Result::connect, p, c.baud), c.text) << c.baud;
    }
}

TEST(ModemCommands, TheResultLevelSaysWhichFailuresAreToldApart) {
    using modem::Result;
    const Result failures[] = {Result::noAnswer, Result::noDialtone, Result::busy};
    // Rows: X0..X4; columns: as failures above.
    const Result expected[5][3] = {
        {Result::noCarrier, Result::noCarrier, Result::noCarrier},
        {Result::noAnswer, Result::noCarrier, Result::noCarrier},
        {Result::noAnswer, Result::noDialtone, Result::noCarrier},
        {Result::noAnswer, Result::noCarrier, Result::busy},
        {Result::noAnswer, Result::noDialtone, Result::busy},
    };
    // A failure that the level does not tell apart comes back as noCarrier. X2 and X3 are
    // opposites: X2 keeps noDialtone and folds busy, X3 keeps busy and folds noDialtone.
    for (int x = 0; x <= 4; ++x) {
        modem::Profile p;
        p.resultLevel = x;
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(modem::reported(failures[f], p), expected[x][f]) << "X" << x << " " << f;
    }
}

TEST(ModemDial, ReadsTheNumberAsAModemDoes) {
    using modem::Address;
    struct Case {
        const char* number;
        // Lookup candidates in lower case, the fuller spelling first, then the one without the
        // leading T or P. Spellings that come out equal are listed once, as " 555 1212 " shows.
        std::vector<std::string> names;
        // Set only when the text can be a host: the port defaults to 23 and the host keeps its
        // case. Plain digits, or port 0, give none.
        std::optional<Address> address;
        // One for each comma, so "P9,,555(1212);" counts 2.
        int pauses;
        bool stay;
        // True when no number is left after the modifiers, so "T" and ";" count as empty too.
        bool empty;
    };
    const Case cases[] = {
        {"T555-1212", {"t555-1212", "5551212"}, std::nullopt, 0, false, false},
        {" 555 1212 ", {"5551212"}, std::nullopt, 0, false, false},
        {"P9,,555(1212);", {"p9,,555(1212)", "95551212"}, std::nullopt, 2, true, false},
        {"Tbbs.example:2323",
         {"tbbs.example:2323", "bbs.example:2323"},
         Address{"bbs.example", 2323, true},
         0,
         false,
         false},
        {"T BBS", {"tbbs", "bbs"}, Address{"BBS", 23, true}, 0, false, false},
        {"[::1]:7", {"[::1]:7"}, Address{"::1", 7, true}, 0, false, false},
        {"Thost:0", {"thost:0", "host:0"}, std::nullopt, 0, false, false},
        {"T", {}, std::nullopt, 0, false, true},
        {";", {}, std::nullopt, 0, true, true},
    };
    for (const Case& c : cases) {
        const modem::DialPlan plan = modem::planDial(c.number);
        EXPECT_EQ(plan.names, c.names) << c.number;
        EXPECT_EQ(plan.address, c.address) << c.number;
        EXPECT_EQ(plan.pauses, c.pauses) << c.number;
        EXPECT_EQ(plan.stayInCommandMode, c.stay) << c.number;
        EXPECT_EQ(plan.empty, c.empty) << c.number;
    }
}

TEST(ModemDial, ThePhoneListMatchesNamesAndNumbersAndNamesItsBadLines) {
    const auto list = modem::PhoneList::parse(
        "# name  address  protocol\n"
        "\n"
        "Home   127.0.0.1:2323   raw\r\n"
        "555-1212  bbs.example\n"
        "v6  [::1]:24 telnet\n"
        "broken   host:99999\n"
        "lonely\n"
        "odd  host:1 smoke\n"
        "long host:1 raw extra\n",
        "phones.txt");
    using modem::Address;
    // The third member is true for telnet, which is also what an entry without a protocol gets;
    // "raw" makes it false.
    EXPECT_EQ(list.find({"home"}), (Address{"127.0.0.1", 2323, false}));
    // The entry is written "555-1212" and dialled as "555 1212"; the two match because punctuation
    // does not count in a number.
    EXPECT_EQ(list.find(modem::planDial("T555 1212").names), (Address{"bbs.example", 23, true}));
    EXPECT_EQ(list.find(modem::planDial("TV6").names), (Address{"::1", 24, true}));
    EXPECT_EQ(list.find({"nobody"}), std::nullopt);
    const std::vector<std::string> errors = {
        "phones.txt line 6: bad address 'host:99999' (write NAME HOST[:PORT] [telnet|raw])",
        "phones.txt line 7: no address for 'lonely' (write NAME HOST[:PORT] [telnet|raw])",
        "phones.txt line 8: unknown protocol 'smoke' (write NAME HOST[:PORT] [telnet|raw])",
        "phones.txt line 9: unexpected 'extra' (write NAME HOST[:PORT] [telnet|raw])",
    };
    EXPECT_EQ(list.errors, errors);
}

}  // namespace
}  // namespace orvex::host
