/*
 * Turns the text of a COM port's line setting into a LineSpec, and a LineSpec into a line object.
 * parseLineSpec() runs a Parser, which splits the text at its first colon into a kind and a rest
 * and hands the rest to the method for that kind; the first problem found ends the parse with one
 * message in error. openLine() then picks the class for the kind. Parsing opens nothing, so a
 * setting can be well formed and its line still fail.
 */
#include "host/line_spec.h"

#include <charconv>

#include "host/line_io.h"
#include "host/line_modem.h"
#include "host/line_pty.h"
#include "host/line_serial.h"
#include "host/line_tcp.h"

namespace orvex::host {

namespace {

// Ends the messages for an empty setting and for an unknown kind, so a kind added to parse()
// belongs here too.
constexpr const char* kinds = "use pty, serial, tcp, telnet, modem or none";

// Lives for one parse. The methods pass views into text around, which must therefore outlast the
// call; what goes into the LineSpec is copied into strings. error is written only by fail() and is
// left as it was on success.
struct Parser {
    std::string_view text;
    std::string& error;
    std::string prefix;

    // Returning nullopt_t lets a method write "return fail(...)" and yield an empty optional in
    // one step.
    std::nullopt_t fail(const std::string& what) {
        error = prefix + what;
        return std::nullopt;
    }
    std::string quoted() const { return "'" + std::string(text) + "'"; }

    std::optional<LineSpec> serial(std::string_view rest) {
        LineSpec lineSpec;
        lineSpec.kind = LineSpec::Kind::serial;
        // Without a comma this is npos, and substr(0, npos) takes the whole rest as the device.
        // "/dev/ttyS0,lock=no" gives the device /dev/ttyS0 and lockFile false.
        auto comma = rest.find(',');
        lineSpec.device = std::string(rest.substr(0, comma));
        if (lineSpec.device.empty())
            return fail(quoted() + ": missing device (write serial:/dev/ttyS0)");
        // Options are read left to right and a later one overrides an earlier one. A trailing
        // comma leaves an empty option, which is refused as unknown.
        while (comma != std::string_view::npos) {
            rest = rest.substr(comma + 1);
            comma = rest.find(',');
            std::string_view option = rest.substr(0, comma);
            if (option == "lock=no") {
                lineSpec.lockFile = false;
            } else if (option == "lock=yes") {
                lineSpec.lockFile = true;
            } else {
                return fail(quoted() + ": unknown option '" + std::string(option) +
                            "' (use lock=yes or lock=no)");
            }
        }
        return lineSpec;
    }

    std::optional<LineSpec> network(LineSpec::Kind kind, std::string_view kindName,
                                    std::string_view rest) {
        LineSpec lineSpec;
        lineSpec.kind = kind;
        std::string usage = " (write " + std::string(kindName) + ":HOST:PORT)";
        std::string_view portText;
        // Tells "host" from "host:". Only the first may fall back to telnet's port 23; the second
        // is refused as missing its port.
        bool hasPort = false;
        if (rest.starts_with('[')) {
            auto close = rest.find(']');
            if (close == std::string_view::npos)
                return fail(quoted() + ": missing ']' after the IPv6 address");
            // From "[::1]:23" this takes ::1, leaving ":23" in after and "23" as the port.
            lineSpec.host = std::string(rest.substr(1, close - 1));
            std::string_view after = rest.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return fail(quoted() + ": expected ':' after ']'");
                portText = after.substr(1);
                hasPort = true;
            }
        } else {
            // The last colon splits host from port. An IPv6 address without brackets, such as
            // ::1:23, leaves ::1 as the host, and the colon still in it gets it refused below,
            // because its end cannot be told from a port.
            auto colon = rest.rfind(':');
            if (colon != std::string_view::npos) {
                lineSpec.host = std::string(rest.substr(0, colon));
                portText = rest.substr(colon + 1);
                hasPort = true;
            } else {
                lineSpec.host = std::string(rest);
            }
            if (lineSpec.host.find(':') != std::string::npos)
                return fail(quoted() + ": put an IPv6 address in brackets, as in [::1]:23");
        }
        if (lineSpec.host.empty()) return fail(quoted() + ": missing host" + usage);
        if (!hasPort) {
            if (kind == LineSpec::Kind::telnet) {
                lineSpec.port = 23;
                return lineSpec;
            }
            return fail(quoted() + ": missing port" + usage);
        }
        if (portText.empty()) return fail(quoted() + ": missing port" + usage);
        unsigned port = 0;
        // from_chars takes no blanks or plus sign and stops at the first character that is not a
        // digit, so the test of end refuses "23x". 70000 is read without error and fails the range
        // test.
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (ec != std::errc{} || end != portText.data() + portText.size() || port == 0 ||
            port > 65535)
            return fail(quoted() + ": bad port '" + std::string(portText) + "' (use 1 to 65535)");
        lineSpec.port = static_cast<uint16_t>(port);
        return lineSpec;
    }

    // The same rules as in network(), but without a message: listenAddress() reports just success
    // or failure, and modem() words the error.
    static std::optional<uint16_t> portOf(std::string_view digits) {
        unsigned port = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
            port == 0 || port > 65535)
            return std::nullopt;
        return static_cast<uint16_t>(port);
    }

    // listen=PORT (on the loopback address), listen=HOST:PORT, listen=[V6]:PORT.
    bool listenAddress(std::string_view value, LineSpec& lineSpec) {
        // Without a colon the whole value is the port and the host stays the loopback address, so
        // listen=2323 is reached from this machine only.
        std::string_view portText = value;
        std::string host = "127.0.0.1";
        if (value.starts_with('[')) {
            // For "[::1]:2323" close is 4, the colon is at 5 and the port starts at 6. The size is
            // tested before value[close + 1] is read.
            auto close = value.find(']');
            if (close == std::string_view::npos || close + 1 >= value.size() ||
                value[close + 1] != ':')
                return false;
            host = std::string(value.substr(1, close - 1));
            portText = value.substr(close + 2);
        } else if (auto colon = value.rfind(':'); colon != std::string_view::npos) {
            host = std::string(value.substr(0, colon));
            portText = value.substr(colon + 1);
            if (host.find(':') != std::string::npos) return false;
        }
        // ":2323" and "[]:2323" end here; an empty host is not taken to mean every address.
        if (host.empty()) return false;
        if (host == "localhost") host = "127.0.0.1";
        auto port = portOf(portText);
        if (!port) return false;
        // lineSpec is written only once host and port have both passed.
        lineSpec.host = host;
        lineSpec.port = *port;
        return true;
    }

    // hasRest tells "modem", which takes the defaults, from "modem:", which is refused as
    // unfinished.
    std::optional<LineSpec> modem(std::string_view rest, bool hasRest) {
        LineSpec lineSpec;
        lineSpec.kind = LineSpec::Kind::modem;
        if (!hasRest) return lineSpec;
        if (rest.empty())
            return fail(quoted() + ": nothing after 'modem:' (write modem for no options)");
        for (;;) {
            auto comma = rest.find(',');
            std::string_view option = rest.substr(0, comma);
            // Only the first '=' splits, so a phone list's file name may hold more of them, though
            // no comma. Without '=' the whole option is the name and the value is empty.
            auto equals = option.find('=');
            std::string_view name = option.substr(0, equals);
            std::string_view value =
                equals == std::string_view::npos ? std::string_view{} : option.substr(equals + 1);
            // "listen=" gets through to listenAddress() and is reported as a bad address, while a
            // bare "listen" or an empty "phones=" falls to the unknown option below.
            if (name == "listen" && equals != std::string_view::npos) {
                if (!listenAddress(value, lineSpec))
                    return fail(quoted() + ": bad listen address '" + std::string(value) +
                                "' (write listen=PORT or listen=HOST:PORT, port 1 to 65535)");
            } else if (name == "phones" && !value.empty()) {
                lineSpec.phoneList = std::string(value);
            } else if (option == "pace=yes" || option == "pace=no") {
                lineSpec.pacing = option == "pace=yes";
            } else {
                return fail(quoted() + ": unknown option '" + std::string(option) +
                            "' (use listen=PORT, phones=FILE, pace=yes or pace=no)");
            }
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        return lineSpec;
    }

    std::optional<LineSpec> parse() {
        if (text.empty()) return fail(std::string("empty line setting (") + kinds + ")");
        // Only the first colon counts: "tcp:localhost:23" gives the kind tcp and the rest
        // localhost:23, and a pty command may hold colons of its own. Kinds must match exactly, in
        // lower case.
        auto colon = text.find(':');
        std::string_view kind = text.substr(0, colon);
        std::string_view rest =
            colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
        bool hasRest = colon != std::string_view::npos;
        if (kind == "none") {
            if (hasRest) return fail(quoted() + ": 'none' takes nothing after it");
            return LineSpec{};
        }
        if (kind == "pty") {
            LineSpec lineSpec;
            lineSpec.kind = LineSpec::Kind::pty;
            if (hasRest && rest.empty())
                return fail(quoted() + ": missing command after 'pty:' (write pty for your shell)");
            // Empty for plain "pty", which PtyLine takes as the user's shell.
            lineSpec.command = std::string(rest);
            return lineSpec;
        }
        if (kind == "serial") {
            if (!hasRest) return fail(quoted() + ": missing device (write serial:/dev/ttyS0)");
            return serial(rest);
        }
        if (kind == "tcp" || kind == "telnet") {
            auto k = kind == "tcp" ? LineSpec::Kind::tcp : LineSpec::Kind::telnet;
            if (!hasRest)
                return fail(quoted() + ": missing host (write " + std::string(kind) +
                            ":HOST:PORT)");
            return network(k, kind, rest);
        }
        if (kind == "modem") return modem(rest, hasRest);
        return fail("unknown line kind '" + std::string(kind) + "' (" + kinds + ")");
    }
};

}  // namespace

std::string comName(int comIndex) {
    // Indexes count from 0, names from 1: index 0 is COM1.
    return "COM" + std::to_string(comIndex + 1);
}

std::optional<LineSpec> parseLineSpec(std::string_view text, std::string& error, int comIndex) {
    // A negative comIndex means that the setting belongs to no port yet, and messages go without
    // the "COM1: " in front.
    std::string prefix = comIndex >= 0 ? comName(comIndex) + ": " : std::string();
    return Parser{text, error, prefix}.parse();
}

std::unique_ptr<OpenedLine> openLine(const LineSpec& lineSpec, int comIndex, std::string& error,
                                     const LineContext& context) {
    std::unique_ptr<OpenedLine> line;
    switch (lineSpec.kind) {
        case LineSpec::Kind::none:
            line = std::make_unique<DeadLine>(comName(comIndex) + ": not connected", "");
            break;
        case LineSpec::Kind::pty:
            // Only builds the object: the command starts once DTR is raised, so a failure to start
            // it cannot show in error here.
            line = std::make_unique<PtyLine>(lineSpec.command, comIndex);
            break;
        case LineSpec::Kind::serial:
            line = SerialLine::open(lineSpec, comIndex, error);
            break;
        case LineSpec::Kind::tcp:
        case LineSpec::Kind::telnet:
            line = std::make_unique<TcpLine>(lineSpec.host, lineSpec.port,
                                             lineSpec.kind == LineSpec::Kind::telnet, comIndex);
            break;
        case LineSpec::Kind::modem: {
            ModemLine::Options options;
            options.listenHost = lineSpec.host.empty() ? "127.0.0.1" : lineSpec.host;
            options.listenPort = lineSpec.port;
            // Lets the modem tell a list the user named from the default one chosen below.
            options.phoneListNamed = !lineSpec.phoneList.empty();
            const std::filesystem::path named(lineSpec.phoneList);
            // A named list that is relative is looked up in the data directory: with /srv/data,
            // phones=my.txt gives /srv/data/my.txt, while an absolute name is used as it is. With
            // neither a name nor a data directory the path stays empty.
            if (lineSpec.phoneList.empty() && !context.dataDirectory.empty())
                options.phoneList = context.dataDirectory / "phones.txt";
            else if (lineSpec.phoneList.empty())
                options.phoneList.clear();
            else
                options.phoneList = named.is_absolute() ? named : context.dataDirectory / named;
            options.pacing = lineSpec.pacing;
            line = std::make_unique<ModemLine>(std::move(options), comIndex, context.clock);
            break;
        }
    }
    // Replaces whatever error held before, for each kind of line. The line is returned even when
    // it has failed, so the caller must look at error and not for a null pointer.
    error = line->failure();
    return line;
}

}  // namespace orvex::host
