// What stands behind a parallel printer port (LPT1..LPT4): a file the bytes are appended to,
// a command the bytes are piped to (lpr, a filter...), or nothing.
//
//   file:PATH     appended to; created when missing, opened at the first byte and written
//                 out promptly, so that `tail -f PATH` shows a print as it happens
//   cmd:COMMAND   run through /bin/sh at the first byte of a print job, the bytes on its
//                 standard input; the job ends (the input is closed) a couple of seconds
//                 after the last byte, or when the program ends
//   png:DIR       laid out on paper as an Epson-compatible dot-matrix printer prints it
//                 (text, line spacing, bit images: host/printed_pages.h), one PNG picture per
//                 page in DIR, named lptN-YYYYMMDD-HHMMSS-NNN.png; a page is written at its
//                 form feed, when printing passes its bottom, and at the end of the job (a
//                 couple of seconds after the last byte, or when the program ends)
//   none          no printer
//
// A sink that cannot be written (a file that cannot be opened or written, a command that
// ended or stopped reading) is not ready, so the BIOS reports an I/O error or a time-out, and
// its reason is noticed once. It is tried again some seconds later.
//
// A reader that falls behind (a command that hangs, a FIFO nobody empties) is only busy: once
// its queue is full a byte is refused as a time-out and the sink reads not ready, without
// holding the program up again, until the reader has caught up. What was accepted stays
// queued for it meanwhile.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/line_io.h"
#include "host/printed_pages.h"
#include "pc/host.h"

namespace orvex::host {

struct PrinterSpec {
    enum class Kind : uint8_t { none, file, command, pictures };
    Kind kind = Kind::none;
    std::string target;  // the file's or the directory's absolute path, or the command
    bool operator==(const PrinterSpec&) const = default;
};

// Reads "none", "file:PATH", "png:DIR" or "cmd:COMMAND". A relative path is taken from base and a
// leading "~/" from home. Returns nothing, with a message starting with `variable`, when the
// text is malformed.
std::optional<PrinterSpec> parsePrinterSpec(const std::string& text, const std::string& variable,
                                            const std::filesystem::path& base,
                                            const std::string& home, std::string& error);

class PrinterSink : public Printer {
  public:
    // n: 0 = LPT1, for the messages.
    PrinterSink(PrinterSpec printer, int n);
    ~PrinterSink() override;
    PrinterSink(const PrinterSink&) = delete;
    PrinterSink& operator=(const PrinterSink&) = delete;

    bool write(uint8_t byte) override;
    bool ready() const override { return failure_.empty() && !busy_; }

    // From the host's poll loop: writes out what is queued, watches the command, ends a job
    // that has been idle, and lets a failure be retried after a while.
    void tick(uint64_t monotonicMicros);
    // At the end of the run: the last bytes are written and the job ends. A command (this
    // job's and any earlier one's still running) gets exitGraceMillis in all to take them and
    // finish; then its process group is sent SIGTERM, and SIGKILL killWaitMillis later.
    void close();
    static constexpr int exitGraceMillis = 1000;
    static constexpr int killWaitMillis = 200;

    // "LPT1: file /home/me/printer.txt", "LPT2: command 'lpr -P desk'",
    // "LPT3: pages in /home/me/prints".
    std::string describe() const;
    // Why it is not ready ("" when it is).
    const std::string& failure() const { return failure_; }
    // Every failure met during the run, each reported once.
    const std::vector<std::string>& notices() const { return notices_; }

    // How long a job stays open after its last byte, and a failure before it is retried.
    static constexpr uint64_t jobIdleMicros = 2'000'000;
    static constexpr uint64_t retryMicros = 5'000'000;

  private:
    bool startJob();
    // Closes the job once its last bytes are written; false when the reader did not take
    // them in time (a failure).
    bool endJob(int waitMs);
    // Writes what is queued; with a time limit, waits up to it for a slow reader to take all
    // but `keep` bytes, reading what a command writes meanwhile. False after a failure (a
    // time-out is none: what is left stays queued).
    bool flush(int waitMs, std::size_t keep = 0);
    void fail(const std::string& reason);
    // The command's end, when it has ended: whether it succeeded, and "exit status 1" with
    // the first line it wrote.
    struct ChildEnd {
        bool success = false;
        std::string text;
    };
    std::optional<ChildEnd> reapChild(bool wait);
    void readChildOutput();
    void reapOrphans();
    void notice(const std::string& text);
    // The pictures sink: takes a byte onto the page, writes the pages it completed.
    bool printOnPage(uint8_t byte);
    bool writePages(bool endOfJob);

    std::unique_ptr<PagePrinter> pages_;
    int pagesWritten_ = 0;

    PrinterSpec spec_;
    int n_;
    Fd fd_;
    ByteQueue out_;
    pid_t child_ = 0;
    std::vector<pid_t> orphans_;  // commands of earlier jobs still finishing
    Fd childOutput_;              // the command's standard output and error
    std::string childSaid_;       // the start of what it wrote, for a failure's message
    bool wroteSinceTick_ = false;
    bool busy_ = false;  // the queue is full and the reader has not caught up yet
    uint64_t lastActivity_ = 0;
    std::string failure_;
    uint64_t failedAt_ = 0;  // 0: not yet seen by tick
    std::string lastNoticed_;
    std::vector<std::string> notices_;
};

}  // namespace orvex::host
