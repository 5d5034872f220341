#include "display/printer.h"

#include "core/program.h"

namespace orvex {

Printing::Printing(Program& p) : p_(p) {}

uint8_t Printing::printerIo(bool, uint8_t) {
    return 0x30;
}
void Printing::printScreen() {}
void Printing::printCursorLine() {}
void Printing::autoPrintOn() {}
void Printing::autoPrintOff() {}
void Printing::toggleAutoPrint() {}
void Printing::printerControllerOn() {}
void Printing::printerControllerOff() {}
void Printing::printHostText() {}
void Printing::formFeedKey() {}
void Printing::printerStatusReport() {}
void Printing::privateFormFeed() {}
void Printing::controllerOutput(uint8_t) {}
void Printing::autoPrintEcho(uint8_t) {}
void Printing::makeCopy() {}
void Printing::herculesHardCopy() {}

}  // namespace orvex
