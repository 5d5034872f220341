#include "vt/mode_sequences.h"

#include "core/program.h"
#include "core/status_line.h"
#include "vt/key_strings.h"
#include "vt/parser.h"
#include "vt/terminal_modes.h"

namespace orvex {

ModeSequences::ModeSequences(Program& p) : p_(p) {}

void ModeSequences::install(Parser&) {}

void ModeSequences::resetTerminalState() {}

void ModeSequences::keypadApplicationMode(bool on) {
    TerminalModes& modes = p_.modes();
    modes.keypadApplication = on;
    // On a VT102 the cursor keys leave application mode with the keypad.
    if (!on && p_.um.terminalType == 0) modes.cursorKeyApplication = false;
    p_.keyStrings().selectKeyTable();
    p_.statusLine().showKeypadMode(on);
}

}  // namespace orvex
