#include "vt/print_controls.h"

#include "core/program.h"
#include "vt/parser.h"

namespace orvex {

PrintControls::PrintControls(Program& p) : p_(p) {}

void PrintControls::install(Parser&) {}

}  // namespace orvex
