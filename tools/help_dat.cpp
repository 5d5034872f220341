// Builds help.dat from its readable source (data/help.txt) and refuses a source whose pages
// would break the viewer's limits.
//
//     orvex_help_dat SOURCE OUTPUT
//
// The source, line by line:
//   @page D      starts a page shown where the digit D says (0 everywhere; in the emulator
//                1 with VMS, 2 with unix, 3 always; 4 to 8 the other screens' help)
//   @# ...       a comment
//   @@...        a text line that begins with "@"
//   anything else a line of the page's text; TAB moves to the next multiple of 8
// In the text, {n} returns to the emulator's colours, {b} is the same colours bright, {r} the
// reverse colours, {h} a heading (reverse), {xHH} the attribute byte HH itself, {{ a "{".
//
// A page holds at most 24 lines of at most 80 columns, none with "$" or a control character
// other than TAB; the file holds pages for every digit 1 to 8 and at most 65,535 bytes. Every
// error names the source line.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int pageLines = 24;
constexpr int pageColumns = 80;
constexpr std::size_t largestFile = 0xFFFF;
constexpr char attributeCode = 0x7F;

struct Page {
    char digit = '0';
    int line = 0;  // the source line of its @page
    std::vector<std::string> rows;
    bool normalAtEnd = true;  // no attribute but the emulator's colours left in force
};

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& source, int line, const std::string& what) {
    std::ostringstream s;
    s << source << ':' << line << ": " << what;
    throw Failure{s.str()};
}

// One source line as page bytes; tracks the columns it takes and the attribute it leaves.
std::string compileRow(const std::string& text, const std::string& source, int line,
                       bool& normalAtEnd) {
    std::string out;
    int column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '{') {
            if (i + 1 < text.size() && text[i + 1] == '{') {
                out += '{';
                ++column;
                ++i;
                continue;
            }
            const std::size_t close = text.find('}', i);
            if (close == std::string::npos) fail(source, line, "a \"{\" without its \"}\"");
            const std::string code = text.substr(i + 1, close - i - 1);
            unsigned attribute = 0;
            if (code == "n") {
                attribute = 0x00;
            } else if (code == "b") {
                attribute = 0x08;
            } else if (code == "r" || code == "h") {
                attribute = 0x77;
            } else if (code.size() == 3 && code[0] == 'x' &&
                       std::isxdigit(static_cast<unsigned char>(code[1])) &&
                       std::isxdigit(static_cast<unsigned char>(code[2]))) {
                attribute = static_cast<unsigned>(std::stoul(code.substr(1), nullptr, 16));
                if (attribute == '$')
                    fail(source, line, "the attribute 24h would end the page (it is \"$\")");
            } else {
                fail(source, line, "unknown attribute {" + code + "} (n, b, r, h or xHH)");
            }
            out += attributeCode;
            out += static_cast<char>(attribute);
            normalAtEnd = attribute == 0x00;
            i = close;
            continue;
        }
        if (c == '$') fail(source, line, "\"$\" ends a page in help.dat; write it another way");
        if (c == '\t') {
            column = (column / 8 + 1) * 8;
        } else if (c < 0x20 || c >= 0x7F) {
            fail(source, line, "only printable ASCII and TAB may appear in the text");
        } else {
            ++column;
        }
        out += static_cast<char>(c);
    }
    if (column > pageColumns)
        fail(source, line,
             "the line takes " + std::to_string(column) + " columns; at most " +
                 std::to_string(pageColumns) + " fit");
    return out;
}

std::string compile(std::istream& in, const std::string& source) {
    std::vector<Page> pages;
    std::string text;
    int line = 0;
    bool normalAtEnd = true;
    while (std::getline(in, text)) {
        ++line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.rfind("@#", 0) == 0) continue;
        if (text.rfind("@page", 0) == 0) {
            std::istringstream words(text.substr(5));
            std::string digit;
            words >> digit;
            if (digit.size() != 1 || !std::isdigit(static_cast<unsigned char>(digit[0])))
                fail(source, line, "@page needs one digit, 0 to 9");
            if (!pages.empty()) pages.back().normalAtEnd = normalAtEnd;
            pages.push_back({digit[0], line, {}, true});
            normalAtEnd = true;
            continue;
        }
        if (text.rfind("@@", 0) == 0) {
            text.erase(0, 1);
        } else if (!text.empty() && text[0] == '@') {
            fail(source, line, "unknown directive (@page, @# or @@)");
        }
        if (pages.empty()) {
            if (text.find_first_not_of(" \t") == std::string::npos) continue;
            fail(source, line, "text before the first @page");
        }
        pages.back().rows.push_back(compileRow(text, source, line, normalAtEnd));
        if (pages.back().rows.size() > pageLines)
            fail(source, line,
                 "the page of line " + std::to_string(pages.back().line) + " holds more than " +
                     std::to_string(pageLines) + " lines");
    }
    if (pages.empty()) fail(source, line, "no @page");
    pages.back().normalAtEnd = normalAtEnd;

    std::string out;
    std::set<char> digits;
    for (std::size_t k = 0; k < pages.size(); ++k) {
        Page& page = pages[k];
        // Blank lines at the end of a page show nothing; they are not kept.
        while (!page.rows.empty() && page.rows.back().empty()) page.rows.pop_back();
        digits.insert(page.digit);
        out += page.digit;
        out += "\r\n";
        for (std::size_t r = 0; r < page.rows.size(); ++r) {
            if (r) out += "\r\n";
            out += page.rows[r];
        }
        // An attribute left in force would colour the clearing of the next page.
        if (!page.normalAtEnd) out += std::string{attributeCode, '\0'};
        out += '$';
    }
    out += '\x1A';
    for (char d = '1'; d <= '8'; ++d)
        if (!digits.count(d)) fail(source, line, std::string("no page for digit ") + d);
    if (out.size() > largestFile)
        fail(source, line,
             "help.dat would hold " + std::to_string(out.size()) +
                 " bytes; at most 65,535 can be read");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: orvex_help_dat SOURCE OUTPUT\n";
        return 2;
    }
    const std::string source = argv[1];
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << source << ": cannot be read\n";
        return 1;
    }
    try {
        const std::string bytes = compile(in, source);
        const std::string output = argv[2];
        const std::string partial = output + ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::cerr << partial << ": cannot be written\n";
                return 1;
            }
        }
        if (std::rename(partial.c_str(), output.c_str()) != 0) {
            std::cerr << output << ": cannot be written\n";
            return 1;
        }
    } catch (const Failure& f) {
        std::cerr << f.message << '\n';
        return 1;
    }
    return 0;
}
