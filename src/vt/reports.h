// What the host can ask of the terminal and make its program do: the answerback, the
// identification and status reports, the private modes 21 to 29, host text, and key and
// macro programming.
#pragma once

#include <array>
#include <cstdint>

namespace orvex {

class Program;
class Parser;

class Reports {
  public:
    explicit Reports(Program& p);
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

  private:
    Program& p_;
};

}  // namespace orvex
