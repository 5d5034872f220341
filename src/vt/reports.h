// What the host can ask of the terminal and make its program do: the answerback, the
// identification and status reports, the private modes 21 to 29, host text, and key and
// macro programming.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/subsystems.h"
#include "macros/macro_table.h"

namespace orvex {

// The strings of the host's key definitions: filled from the start and never emptied, since
// the key tables keep pointing into it until the program ends.
struct KeyDefinitionPool {
    static constexpr uint16_t capacity = 1024;
    std::array<char, capacity> bytes{};
    uint16_t used = 0;
    bool full() const { return used == capacity; }
};

class Reports {
  public:
    // Eleven collaborators: this family does three jobs (reports, the private modes, the host's
    // key and macro programming), each of which reaches a different part of the program.
    Reports(pc::Machine& machine, UserMemory& um, const StartupState& state, TerminalModes& modes,
            MacroTable& macroTable, Screen& screen, Parser& parser, SerialDriver& serial,
            KeyStrings& keyStrings, Printing& printing, LocalFunctions& localFunctions,
            Tones& tones);
    void install(Parser& parser);

    // ENQ and ALT-B: the answerback message up to its delimiter.
    void answerback();
    // ALT-W: ESC [ 0 n.
    void terminalOkReport();
    // ALT-U: the device-attributes answer with the parameters of the last sequence received.
    void deviceAttributesKey();
    // CSI ? n h / l for n from 21 to 29, called by SM and RM. Returns true when the next
    // parameter of the sequence is to be processed.
    bool privateMode(uint8_t n, bool set);
    // The "Private Escapes" option as it acts now: disabled while host programming is refused.
    uint8_t privateEscapesInForce() const;
    // DECREPTPARM with the given first field (2 unsolicited or on request 0, 3 on request 1).
    void parameterReport(uint8_t solicitation);

    // 1 after CSI 0 x: leaving SETUP as a VT100 then reports the parameters unasked. The
    // terminal reset clears it.
    uint8_t unsolicitedReports = 0;
    KeyDefinitionPool keyDefinitionPool;

    // Result codes of the programming sequence, left in lastStatusCode.
    enum ProgrammingCode : uint8_t {
        programmed = 0,
        badMacroNumber = 1,
        macroTextMissing = 2,
        macroTextUnclosed = 3,
        badKeyCode = 4,
        badKeyTable = 5,
        keyPoolFull = 8,
        keyTextMissing = 9,
        keyTextUnclosed = 10,
    };

  private:
    // Handlers of the final tables.
    void deviceAttributes(const Sequence& s);   // CSI c and ANSI ESC Z
    void vt52Identify(const Sequence& s);       // VT52 ESC Z
    void deviceStatus(const Sequence& s);       // CSI n
    void requestParameters(const Sequence& s);  // CSI x
    void confidenceTest();                      // CSI y
    void programming(const Sequence& s);        // CSI p and ESC p

    uint8_t programMacro(const Sequence& s, uint8_t number, bool clear, int quote);
    uint8_t programKey(const Sequence& s, uint8_t table, uint8_t code, int quote);
    // The position in SequenceBuffer just after the opening quote, or -1 without one.
    int openingQuote(const Sequence& s) const;
    void endHostText();

    void send(std::string_view bytes);
    // A reply field: decimal without leading zeros.
    void sendNumber(unsigned value);

    pc::Machine& machine_;
    UserMemory& um_;
    const StartupState& state_;
    TerminalModes& modes_;
    MacroTable& macroTable_;
    Screen& screen_;
    Parser& parser_;
    SerialDriver& serial_;
    KeyStrings& keyStrings_;
    Printing& printing_;
    LocalFunctions& localFunctions_;
    Tones& tones_;
};

}  // namespace orvex
