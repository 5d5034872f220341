// The receive parser: ground state dispatch, sequence collection and decoding.
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

class Program;

class Parser {
  public:
    explicit Parser(Program& p);

    using Handler = void (Parser::*)(uint8_t c);
    // The handler of a final character. Each sequence family installs its own handlers into
    // the three tables at construction (see the install functions of the vt/ files).
    using TableHandler = void (*)(Program& p);

    // Gives one received byte (8 bits) to the handler that ParserState designates.
    void receive(uint8_t c) { (this->*ParserState)(c); }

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
    std::array<TableHandler, 64> CsiFinalTable{};
    std::array<TableHandler, 80> AnsiEscapeTable{};
    std::array<TableHandler, 80> Vt52EscapeTable{};

    std::array<uint8_t, 256> SequenceBuffer{};
    uint16_t sequenceLength = 0;
    bool csiSeen = false;
    bool inQuotes = false;
    std::array<uint8_t, 14> ParamList{};
    uint16_t paramCount = 1;
    std::array<uint8_t, 14> IntermediateList{};
    uint8_t firstIntermediate() const { return IntermediateList[0]; }
    uint8_t printerEscapeStep = 0;
    bool formFeedSeen = false;

  private:
    // Control characters of the VT table.
    void displayHandler(uint8_t c);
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
    void runHandler(TableHandler handler) {
        if (handler != nullptr) handler(p_);
    }
    // VT52 ESC Y: the next two characters are the row and the column.
    void directCursorAddress();
    void endPrinterController();
    // Bytes for the printer: what the printer controller passes on, and its closing CR.
    void printerOutput(uint8_t c);

    Program& p_;
};

}  // namespace orvex
