/*
 * Turns a dial string into things to look up or connect to, and a phone list text into entries to
 * look them up in. planDial and PhoneList::parse both pass names through keyOf, so find can
 * compare keys for plain equality. Both also read HOST[:PORT] with parseAddress, so a typed
 * address obeys the same rules as a listed one. Bad list lines become messages in errors, and
 * reading goes on.
 */
#include "host/modem_phone_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace orvex::host::modem {

namespace {

bool hostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A phone number: digits with the dialling marks a modem skips or obeys.
bool isPhoneNumber(std::string_view text) {
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
            continue;
        }
        if (c == '*' || c == '#' || c == ',' || c == 'W' || c == 'w' || c == '-' || c == '(' ||
            c == ')' || c == '!' || c == '@')
            continue;
        return false;
    }
    return digit;
}

// Keeps * and # because they are keys that are dialled; "9,555-1212" becomes "95551212".
std::string digitsOf(std::string_view text) {
    std::string out;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == '*' || c == '#') out.push_back(c);
    return out;
}

// The key a name is matched by: its digits for a phone number, else its lower case.
std::string keyOf(std::string_view name) {
    return isPhoneNumber(name) ? digitsOf(name) : lower(name);
}

}  // namespace

std::optional<Address> parseAddress(std::string_view text) {
    Address a;
    std::string_view portText;
    bool hasPort = false;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        a.host = std::string(text.substr(1, close - 1));
        for (char c : a.host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return std::nullopt;
        std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        // The first colon splits host from port, so an IPv6 address without brackets fails:
        // "fe80::1" leaves ":1" as its port.
        auto colon = text.find(':');
        a.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            hasPort = true;
        }
        if (a.host.empty() || !std::all_of(a.host.begin(), a.host.end(), hostChar))
            return std::nullopt;
    }
    if (hasPort) {
        unsigned port = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The number must fill the whole port text, so "23x" and a bare trailing colon are
        // refused. Checking the range before the cast stops 65559 from wrapping to 23.
        if (portText.empty() || ec != std::errc{} || end != portText.data() + portText.size() ||
            port == 0 || port > 65535)
            return std::nullopt;
        a.port = static_cast<uint16_t>(port);
    }
    return a;
}

DialPlan planDial(std::string_view number) {
    DialPlan plan;
    std::string text;
    for (char c : number)
        if (c != ' ') text.push_back(c);
    // Spaces are gone by now, so "555 1212 ;" still ends in the semicolon. Only the last character
    // counts as this mark.
    if (!text.empty() && text.back() == ';') {
        plan.stayInCommandMode = true;
        text.pop_back();
    }
    std::string bare = text;
    if (!bare.empty() && (bare[0] == 'T' || bare[0] == 't' || bare[0] == 'P' || bare[0] == 'p'))
        bare.erase(0, 1);
    plan.pauses = static_cast<int>(std::count(bare.begin(), bare.end(), ','));
    if (bare.empty()) {
        plan.empty = true;
        return plan;
    }
    // The full text comes first because a listed name may itself begin with T or P. "T555-1212"
    // gives "t555-1212", then "5551212".
    if (!text.empty()) plan.names.push_back(keyOf(text));
    if (bare != text) plan.names.push_back(keyOf(bare));
    if (!isPhoneNumber(bare)) plan.address = parseAddress(bare);
    return plan;
}

PhoneList PhoneList::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        PhoneList list;
        list.missing = true;
        return list;
    }
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(text, path.string());
}

PhoneList PhoneList::parse(std::string_view text, const std::string& fileName) {
    PhoneList list;
    std::istringstream lines{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines are counted too, so the number in a message matches the line in
        // the file.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string name, address, protocol, extra;
        fields >> name;
        if (name.empty() || name[0] == '#') continue;
        // Fields that are absent stay empty, which the checks below rely on. A '#' starts a
        // comment only at the beginning of a line: in "bbs host # note" it is taken as the
        // protocol and reported.
        fields >> address >> protocol >> extra;
        const std::string where = fileName + " line " + std::to_string(number) + ": ";
        const std::string usage = " (write NAME HOST[:PORT] [telnet|raw])";
        auto parsed = parseAddress(address);
        if (address.empty()) {
            list.errors.push_back(where + "no address for '" + name + "'" + usage);
            continue;
        }
        if (!parsed) {
            list.errors.push_back(where + "bad address '" + address + "'" + usage);
            continue;
        }
        if (!protocol.empty() && protocol != "telnet" && protocol != "raw") {
            list.errors.push_back(where + "unknown protocol '" + protocol + "'" + usage);
            continue;
        }
        if (!extra.empty()) {
            list.errors.push_back(where + "unexpected '" + extra + "'" + usage);
            continue;
        }
        parsed->telnet = protocol != "raw";
        list.entries.emplace_back(keyOf(name), *parsed);
    }
    return list;
}

// The order of names outranks the order of entries: the whole list is searched for the first name
// before the second is tried. Among entries with the same key, the earliest wins.
std::optional<Address> PhoneList::find(const std::vector<std::string>& names) const {
    for (const std::string& name : names)
        for (const auto& [key, address] : entries)
            if (key == name) return address;
    return std::nullopt;
}

}  // namespace orvex::host::modem
