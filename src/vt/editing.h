// Cursor movement, erasing, insert and delete, the scrolling region, tab stops, cursor save
// and restore, line size and the alignment pattern.
#pragma once

#include <cstdint>

namespace orvex {

class Program;
class Parser;

class Editing {
  public:
    explicit Editing(Program& p);
    // Puts this family's handlers into the parser's final tables.
    void install(Parser& parser);

  private:
    Program& p_;
};

}  // namespace orvex
