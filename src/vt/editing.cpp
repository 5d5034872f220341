#include "vt/editing.h"

#include "core/program.h"
#include "vt/parser.h"

namespace orvex {

Editing::Editing(Program& p) : p_(p) {}

void Editing::install(Parser&) {}

}  // namespace orvex
