// What the emulated modem dials: a number or name from its phone list, or HOST:PORT written
// in the dial string itself.
//
// The phone list is a text file, one entry a line: a name (no spaces), HOST[:PORT] (an IPv6
// address in brackets; port 23 unless given), and optionally "telnet" (the default) or "raw".
// Blank lines and lines starting with '#' are skipped. Names are matched without regard to
// case; a name made of digits (a phone number) matches however it is written in the dial
// string: "555-1212", "555 1212" and "5551212" are one number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::host::modem {

struct Address {
    std::string host;  // a name or address; IPv6 without its brackets
    uint16_t port = 23;
    bool telnet = true;
    bool operator==(const Address&) const = default;
};

// HOST, HOST:PORT, [V6], [V6]:PORT. Nothing for anything else (an empty host, a bad port,
// characters no host name has).
std::optional<Address> parseAddress(std::string_view text);

// What a D command's number says, read as a modem reads it.
struct DialPlan {
    // The names to look for in the phone list, in order: as written, without a leading T or
    // P (tone or pulse), and as digits alone when it is a phone number.
    std::vector<std::string> names;
    // Dialled directly when no name matched (nothing for a phone number).
    std::optional<Address> address;
    int pauses = 0;                  // ',' modifiers: S8 seconds each before the call is placed
    bool stayInCommandMode = false;  // ';' at the end: dial, then take commands again
    bool empty = false;              // nothing to dial
};
DialPlan planDial(std::string_view number);

struct PhoneList {
    std::vector<std::pair<std::string, Address>> entries;
    // "phones.txt line 3: bad address 'x:0' (write NAME HOST[:PORT] [telnet|raw])", one for
    // each line that could not be read; the other lines still count.
    std::vector<std::string> errors;

    // Reads the file; one that is not there is an empty list (missing() tells).
    static PhoneList read(const std::filesystem::path& path);
    static PhoneList parse(std::string_view text, const std::string& fileName);
    bool missing = false;

    // The first entry that one of the names matches.
    std::optional<Address> find(const std::vector<std::string>& names) const;
};

}  // namespace orvex::host::modem
