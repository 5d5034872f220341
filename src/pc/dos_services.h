// DOS (INT 21h) on the virtual PC: the process, its memory, its files on the host's file
// system through drive letters, the clock, the console and the break and verify flags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace orvex::pc {

class DosServicesImpl;

class DosServices {
  public:
    DosServices(Machine& machine, const MachineConfig& config);
    ~DosServices();

    // Lays out memory for the program's process: the arena, the PSP with the command tail,
    // the environment block. Returns the PSP segment.
    uint16_t startProcess();
    uint16_t pspSegment() const;
    // INT 21h with the register image the function defines. Function 4Ch throws ProcessExit.
    void int21(Regs& regs);
    // The keyboard's Ctrl-Break reached DOS (its INT 1Bh handler): Ctrl-C is pending.
    void ctrlBreakPressed();
    // Diagnostic hook for testing the critical-error path: the next host file operation
    // fails as a device would, with this critical-error code (0Ch general failure, 02h drive
    // not ready) for the INT 24h handler.
    void failNextFileOperation(uint16_t dosErrorCode);
    // The host's reasons for the file operations that failed (DosFiles::failures).
    const std::vector<std::string>& fileFailures() const;

  private:
    std::unique_ptr<DosServicesImpl> impl_;
};

}  // namespace orvex::pc
