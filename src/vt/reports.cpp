#include "vt/reports.h"

#include "core/program.h"
#include "vt/parser.h"

namespace orvex {

Reports::Reports(Program& p) : p_(p) {}

void Reports::install(Parser&) {}

void Reports::answerback() {}

void Reports::terminalOkReport() {}

void Reports::deviceAttributesKey() {}

bool Reports::privateMode(uint8_t, bool) {
    return true;
}

}  // namespace orvex
