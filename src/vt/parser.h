// The receive parser: ground state dispatch, sequence collection and decoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/subsystems.h"

namespace orvex {

// A decoded control or escape sequence, as the parser hands it to the handler of its final:
// the parameters (values wrap at a byte), their count, the intermediates (for a control
// sequence, IntermediateList[0] is the private marker) and the characters after the ESC as
// received.
struct Sequence {
    std::array<uint8_t, 14> ParamList{};
    uint16_t paramCount = 1;
    std::array<uint8_t, 14> IntermediateList{};
    const std::array<uint8_t, 256>* SequenceBuffer = nullptr;
    uint16_t sequenceLength = 0;

    uint8_t param(std::size_t i) const { return ParamList[i]; }
    uint8_t firstIntermediate() const { return IntermediateList[0]; }
    // The i-th character after the ESC.
    uint8_t at(std::size_t i) const { return (*SequenceBuffer)[i]; }
};

// The handler of a final character: a family object and one of its functions. Calling it costs
// two indirect calls and allocates nothing.
class FinalHandler {
  public:
    template <class Family>
    using Function = void (*)(Family& family, const Sequence& s);

    FinalHandler() = default;
    template <class Family>
    FinalHandler(Family& family, std::type_identity_t<Function<Family>> function)
        : call_(&callAs<Family>),
          family_(&family),
          function_(reinterpret_cast<void (*)()>(function)) {}

    explicit operator bool() const { return call_ != nullptr; }
    void operator()(const Sequence& s) const { call_(*this, s); }

  private:
    template <class Family>
    static void callAs(const FinalHandler& h, const Sequence& s) {
        reinterpret_cast<Function<Family>>(h.function_)(*static_cast<Family*>(h.family_), s);
    }

    void (*call_)(const FinalHandler&, const Sequence&) = nullptr;
    void* family_ = nullptr;
    void (*function_)() = nullptr;
};

// The graphics mode's receive side: while it is on, the parser's table hands every 7-bit
// character to it, and its own six tables take them from there.
class GraphicsReceiver {
  public:
    virtual void receiveGraphics(uint8_t c) = 0;

  protected:
    ~GraphicsReceiver() = default;
};

class Parser {
  public:
    Parser(UserMemory& um, TerminalModes& modes, Screen& screen, Printing& printing,
           SerialDriver& serial, StatusLine& statusLine, Tones& tones);

    using Handler = void (Parser::*)(uint8_t c);

    // Each sequence family puts its handlers into the three final tables when the program is
    // built (see the install functions of the vt/ files); a final without a handler has no
    // effect.
    template <class Family>
    void onCsi(char final, Family& family, std::type_identity_t<FinalHandler::Function<Family>> f) {
        CsiFinalTable[static_cast<uint8_t>(final) - 0x40] = FinalHandler(family, f);
    }
    template <class Family>
    void onAnsiEscape(char final, Family& family,
                      std::type_identity_t<FinalHandler::Function<Family>> f) {
        AnsiEscapeTable[static_cast<uint8_t>(final) - 0x30] = FinalHandler(family, f);
    }
    template <class Family>
    void onVt52Escape(char final, Family& family,
                      std::type_identity_t<FinalHandler::Function<Family>> f) {
        Vt52EscapeTable[static_cast<uint8_t>(final) - 0x30] = FinalHandler(family, f);
    }
    // ENQ's handler (the answerback), given the last sequence decoded.
    template <class Family>
    void onEnquiry(Family& family, std::type_identity_t<FinalHandler::Function<Family>> f) {
        enquiryHandler_ = FinalHandler(family, f);
    }

    // The last sequence decoded (ALT-U answers with its parameters).
    const Sequence& lastSequence() const { return seq_; }
    // The host text's loading (after its programming sequence) and its end.
    void enterHostText() { ParserState = &Parser::hostTextState; }
    void enterGround() { ParserState = &Parser::groundState; }

    // Gives one received byte (8 bits) to the handler that ParserState designates, then
    // runs the common exit: the Scroll Lock hold.
    void receive(uint8_t c);
    // In the ground state of the VT table, takes a run of plain characters from the receive
    // ring and writes it as a run, where the screen allows one (Screen::runRoom): the last
    // character taken, or 0 when there was no run to take and the next byte goes through
    // receive().
    uint8_t receiveRun();
    // In the ground state of the VT table, with Fast Screen on, takes from the receive ring
    // what a line of text holds between other sequences: runs of plain characters and the
    // attribute changes (SGR) between them, up to the row's last column and at most
    // textTurnLimit bytes, all in one window, the cursor set once after them. Stops before
    // anything else (a control, another sequence, one not yet complete, a per-character
    // rule): the last character taken, or 0 when it took nothing.
    uint8_t receiveText();
    static constexpr int textTurnLimit = 320;
    // In the ground state of the VT table, takes an escape or control sequence whose final the
    // ring already holds, in one window, and runs it as receive() would have run its bytes one
    // by one: its final, or 0 when the ring holds no whole sequence of plain characters at its
    // head (a control, a quote or an 8-bit byte in it, or its final still to come) and the next
    // byte goes through receive().
    uint8_t receiveSequence();
    // In the ground state of the VT table, takes a CR LF pair from the head of the ring in one
    // window and runs each as receive() would: LF, or 0 when the ring does not begin with one
    // (or the host is held back by flow control, which each byte taken may release).
    uint8_t receiveLineEnd();

    // States.
    void groundState(uint8_t c);
    void escapeState(uint8_t c);
    void printerEscapeState(uint8_t c);
    void hostTextState(uint8_t c);
    void dcaRowState(uint8_t c);
    void dcaColumnState(uint8_t c);

    Handler ParserState = &Parser::groundState;
    // 128 handlers indexed by the 7-bit code; the graphics mode installs its own table and
    // puts VtReceiveDispatchTable back when it ends.
    const std::array<Handler, 128>* ReceiveDispatchTable = nullptr;
    static const std::array<Handler, 128> VtReceiveDispatchTable;
    // Every entry hands the character to the graphics mode (set by TekTerminal::install).
    static const std::array<Handler, 128> GraphicsDispatchTable;
    GraphicsReceiver* graphics = nullptr;
    uint8_t printerEscapeStep = 0;
    // The hold of the common exit (set by ScrollBack::install).
    ScrollBack* scrollBack = nullptr;
    // Ended by a received SUB, or EOT from a unix host (set by FileTransfer::install).
    Capture* capture = nullptr;

  private:
    // Control characters of the VT table.
    void displayHandler(uint8_t c);
    void graphicsHandler(uint8_t c) { graphics->receiveGraphics(c); }
    void endOfTransmission(uint8_t c);
    void enquiry(uint8_t c);
    void horizontalTab(uint8_t c);
    void verticalTab(uint8_t c);
    void formFeed(uint8_t c);
    void shiftOut(uint8_t c);
    void shiftIn(uint8_t c);
    void deviceControl1(uint8_t c);
    void deviceControl3(uint8_t c);
    void substitute(uint8_t c);
    void escape(uint8_t c);

    void dispatch(uint8_t c) { (this->*(*ReceiveDispatchTable)[c & 0x7F])(c); }
    void dropSequence() { ParserState = &Parser::groundState; }
    // At the final: back to ground, then decode and run the final's handler.
    void finishSequence();
    void decodeControlSequence();
    void decodeEscapeSequence();
    void runHandler(const FinalHandler& handler) {
        if (handler) handler(seq_);
    }
    // VT52 ESC Y: the next two characters are the row and the column.
    void directCursorAddress();
    void endPrinterController();
    // Bytes for the printer: what the printer controller passes on, and its closing CR.
    void printerOutput(uint8_t c);

    std::array<FinalHandler, 64> CsiFinalTable{};
    std::array<FinalHandler, 80> AnsiEscapeTable{};
    std::array<FinalHandler, 80> Vt52EscapeTable{};

    std::array<uint8_t, 256> SequenceBuffer{};
    bool csiSeen = false;
    bool inQuotes = false;
    Sequence seq_;
    FinalHandler enquiryHandler_;

    UserMemory& um_;
    TerminalModes& modes_;
    Screen& screen_;
    Printing& printing_;
    SerialDriver& serial_;
    StatusLine& statusLine_;
    Tones& tones_;
};

}  // namespace orvex
