/*
 * Drives scripts against a headless frontend, from parse errors to whole runs that type keys, wait
 * for text, write out the screen and quit. EchoRun steps a script, takes the queued key, writes it
 * into a cell buffer and presents that, so a later step finds on the screen what an expect waits
 * for. Tests pass the time in as a number, so time-outs of seconds cost no real waiting. The last
 * two use the frontend without a script.
 */
#include "host/script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/frontend_headless.h"
#include "host/png_decode.h"
#include "support/temp_drive.h"

namespace orvex::host {
namespace {

// The exit key these scripts' quit presses (CTRL-F8), as the program's side names it.
constexpr uint16_t exitKey = 0x6500;

TEST(ScriptParse, ErrorsNameTheLineBeforeAnythingRuns) {
    struct Case {
        std::string source;
        std::string message;
    };
    const Case cases[] = {
        {"send ok\nsned x", "t.orx:2: unknown command sned"},
        {"# comment\n\nkey F1 F13", "t.orx:3: unknown key F13"},
        {"wait soon", "t.orx:1: not a number of seconds: soon"},
        {"wait -1", "t.orx:1: not a number of seconds: -1"},
        {"expect \"login", "t.orx:1: the string has no closing \""},
        {"expect \"login\" 5 6", "t.orx:1: unexpected \"6\""},
        {"send a\\qb", "t.orx:1: unknown escape \\q"},
        {"send \\x4", "t.orx:1: \\x needs two hex digits"},
        {"send 5 €", "t.orx:1: no PC character shows U+20AC"},
        {"send", "t.orx:1: send needs a text"},
        {"screen", "t.orx:1: screen needs a file name"},
        {"screen out.txt colours", "t.orx:1: screen takes only the word attrs"},
        {"quit now", "t.orx:1: unexpected \"now\""},
        {"picture", "t.orx:1: picture needs a file name"},
        {"picture a.png b", "t.orx:1: unexpected \"b\""},
    };
    for (const Case& c : cases) {
        try {
            Script::parse(c.source, "t.orx", exitKey);
            ADD_FAILURE() << "no error for: " << c.source;
        } catch (const ScriptError& e) {
            // rfind from position 0 can match at the start alone, so this tests a prefix and the
            // message may go on after the listed text.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
                << "got: " << e.what() << "\nfor: " << c.source;
        }
    }
}

// A stand-in for the machine and the program: every key taken is shown on row 0 (its
// character, or '*' for an extended key) and recorded; CTRL-F8 ends the run.
class EchoRun {
  public:
    explicit EchoRun(const std::string& source) : script(Script::parse(source, "t.orx", exitKey)) {
        screen_.assign(25 * 80 * 2, 0);
        for (std::size_t i = 0; i < screen_.size(); i += 2) {
            screen_[i] = ' ';
            screen_[i + 1] = 0x07;
        }
        script.setOutput(out);
        present();
    }

    // Runs with a virtual clock, 1 ms a pass, until the script stops or limitMicros passes.
    Script::Status run(uint64_t limitMicros = 60'000'000) {
        for (; now < limitMicros; now += 1000) {
            Script::Status s = script.step(now, frontend.view(), frontend);
            if (s != Script::Status::running) return s;
            if (!frontend.keysWaiting() && script.wakeAt()) {
                // Nothing to do until the script's next deadline: the clock jumps there.
                now = *script.wakeAt() - 1000;
                // The loop's own increment restores the 1000 taken off: for a deadline of 2000000
                // the clock is set to 1999000 and the next step runs at exactly 2000000.
                continue;
            }
            if (auto k = frontend.nextKey()) {
                taken.push_back(k->code);
                // The exit key is recorded above but not echoed, and the script's verdict on the
                // end of the program becomes the result of the run.
                if (k->code == exitKey && endsOnExitKey) return script.programEnded();
                uint8_t ch = k->ch() != 0 ? k->ch() : '*';
                screen_[column_++ * 2] = ch;
                present();
            }
        }
        return Script::Status::running;
    }

    Script script;
    HeadlessFrontend frontend;
    std::ostringstream out;
    std::vector<uint16_t> taken;
    uint64_t now = 0;
    bool endsOnExitKey = true;

  private:
    // The frontend copies the cells, so a change to screen_ reaches the script only after another
    // call.
    void present() {
        VideoView v;
        v.cells = screen_.data();
        frontend.present(v);
    }
    std::vector<uint8_t> screen_;
    std::size_t column_ = 0;
};

TEST(ScriptRun, TypesKeysWaitsForTextDumpsTheScreenAndQuits) {
    EchoRun run(
        "# log in\n"
        "send \"hi \\r\"\n"
        "expect hi \x0D\n"  // a raw CR byte is shown as the note glyph of 0Dh
        "key F1 A-C C-Left\n"
        "wait 0.5\n"
        "send é\\xDA\n"
        "expect ┌\n"
        "screen - attrs\n"
        "quit\n");
    EXPECT_EQ(run.run(), Script::Status::finished) << run.script.message();
    // High byte the scan code, low byte the character: h is 23h and 68h. Extended keys such as F1
    // have a low byte of 0, while é and \xDA have a high byte of 0.
    const std::vector<uint16_t> expected = {0x2368, 0x1769, 0x3920, 0x1C0D, 0x3B00,
                                            0x2E00, 0x7300, 0x0082, 0x00DA, 0x6500};
    EXPECT_EQ(run.taken, expected);
    EXPECT_GE(run.now, 500'000u);  // the wait
    const std::string dump = run.out.str();
    // Nine keys came before the exit key, so 71 spaces fill row 0 to its 80 columns. The three
    // stars are F1, A-C and C-Left.
    EXPECT_EQ(dump.rfind("hi ♪***é┌" + std::string(71, ' ') + "\n", 0), 0u) << dump;
    // 25 rows of text, a blank line, 25 rows of attributes.
    std::size_t lines = 0;
    for (char c : dump) lines += c == '\n';
    EXPECT_EQ(lines, 51u);
    std::string attrRow;
    for (int c = 0; c < 80; ++c) attrRow += "07";
    EXPECT_NE(dump.find("\n\n" + attrRow + "\n"), std::string::npos);
}

TEST(ScriptRun, ExpectThatNeverComesFailsNamingTheTextAndLine) {
    EchoRun run("send a\nexpect \"login:\" 2\nsend b\n");
    EXPECT_EQ(run.run(), Script::Status::failed);
    EXPECT_EQ(run.script.message(), "t.orx:2: expected \"login:\" did not appear within 2 s");
    EXPECT_GE(run.now, 2'000'000u);
    EXPECT_LT(run.now, 2'100'000u);
    EXPECT_EQ(run.taken, std::vector<uint16_t>{0x1E61});  // b never typed
}

TEST(ScriptRun, ExpectUnlessFailsAtOnceOnTheOtherText) {
    struct Case {
        const char* script;
        Script::Status status;
        const char* message;
    };
    // In the second case both texts are on the screen when the expect first looks, since a send
    // ends once its last key is taken and EchoRun presents the echo in the same pass; the wanted
    // text then wins.
    const Case cases[] = {
        {"send bad\nexpect \"good\" 5 unless bad\n", Script::Status::failed,
         "t.orx:2: the screen showed \"bad\" before \"good\""},
        {"send good bad\nexpect \"good\" unless \"bad\"\n", Script::Status::finished, ""},
        {"send other\nexpect \"good\" 2 unless \"bad\"\n", Script::Status::failed,
         "t.orx:2: expected \"good\" did not appear within 2 s"},
    };
    for (const Case& c : cases) {
        EchoRun run(c.script);
        EXPECT_EQ(run.run(), c.status) << c.script;
        EXPECT_EQ(run.script.message(), c.message) << c.script;
        if (std::string(c.message).find("showed") != std::string::npos) {
            EXPECT_LT(run.now, 1'000'000u) << "without waiting for the time-out";
        }
    }
}

// Step 0 queues a, and step 1 adds nothing while it waits, although a pace of 0 sets no delay.
// Taking a lets step 2 queue b, and taking b lets step 3 queue c.
TEST(ScriptRun, TypesOnlyWhenThePreviousKeyWasTaken) {
    Script script = Script::parse("pace 0\nsend abc\n", "t.orx", exitKey);
    HeadlessFrontend keys;
    VideoView v;
    EXPECT_EQ(script.step(0, v, keys), Script::Status::running);
    EXPECT_EQ(script.step(1, v, keys), Script::Status::running);
    EXPECT_EQ(keys.keysWaiting(), 1u);
    keys.nextKey();
    script.step(2, v, keys);
    keys.nextKey();
    // The last key pressed, the command is done only once it is taken.
    EXPECT_EQ(script.step(3, v, keys), Script::Status::running);
    EXPECT_EQ(keys.nextKey()->code, 0x2E63);
    EXPECT_EQ(script.step(4, v, keys), Script::Status::finished);
}

// The a is taken at once, so the pace alone holds b back: typed at 1000 with 30 ms between keys,
// the next is due at 1000 + 30000 = 31000 microseconds.
TEST(ScriptRun, PaceSpacesTheKeys) {
    Script script = Script::parse("pace 30\nsend ab\n", "t.orx", exitKey);
    HeadlessFrontend keys;
    VideoView v;
    script.step(1000, v, keys);
    keys.nextKey();
    EXPECT_EQ(script.step(2000, v, keys), Script::Status::running);
    EXPECT_EQ(keys.keysWaiting(), 0u);
    ASSERT_TRUE(script.wakeAt().has_value());
    EXPECT_EQ(*script.wakeAt(), 31'000u);
    EXPECT_EQ(script.step(31'000, v, keys), Script::Status::running);
    EXPECT_EQ(keys.keysWaiting(), 1u);
}

// Lock keys change the shift state without queueing a key, so nothing has to be taken and a single
// step does both and finishes.
TEST(ScriptRun, LockKeysToggleTheShiftState) {
    Script script = Script::parse("pace 0\nkey ScrollLock CapsLock\n", "t.orx", exitKey);
    HeadlessFrontend keys;
    VideoView v;
    EXPECT_EQ(script.step(0, v, keys), Script::Status::finished);
    EXPECT_EQ(keys.shiftState(), shift::scrollLock | shift::capsLock);
    EXPECT_EQ(keys.keysWaiting(), 0u);
}

TEST(ScriptRun, ProgramEndingEarlyOrNotAtAllIsAFailure) {
    EchoRun early("send \\x1b\nexpect never\n");
    // The limit of 0.1 s ends the loop while the expect still waits. The test then calls
    // programEnded itself, and the message names the line the script had reached.
    early.run(100'000);
    EXPECT_EQ(early.script.programEnded(), Script::Status::failed);
    EXPECT_EQ(early.script.message(), "t.orx:2: the program ended before the script did");

    EchoRun stuck("quit\n");
    // The run's own limit of 60 s lies well above the 10 s that quit allows, so the script is what
    // gives up.
    stuck.endsOnExitKey = false;
    EXPECT_EQ(stuck.run(), Script::Status::failed);
    EXPECT_EQ(stuck.script.message(), "t.orx:1: the program did not end within 10 s of quit");
}

TEST(ScriptRun, ScreenGoesToAFile) {
    std::string path = ::testing::TempDir() + "orvex_script_screen.txt";
    EchoRun run("send x\nexpect x\nscreen " + path + "\n");
    EXPECT_EQ(run.run(), Script::Status::finished) << run.script.message();
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "x" + std::string(79, ' '));

    // The line parses, so the failure comes from the run as a status and not as a ScriptError.
    EchoRun bad("screen /nonexistent-dir/x.txt\n");
    EXPECT_EQ(bad.run(), Script::Status::failed);
    EXPECT_EQ(bad.script.message().rfind("t.orx:1: cannot write /nonexistent-dir/x.txt", 0), 0u);
}

TEST(ScriptRun, PictureWritesTheDisplayAsItIsThen) {
    test::TempDrive dir("script");
    const std::string path = (dir / "shot.png").string();
    EchoRun run("send x\nexpect x\npicture " + path + "\nsend y\n");
    EXPECT_EQ(run.run(), Script::Status::finished) << run.script.message();
    std::string error;
    auto png = test::readPng(path, error);
    ASSERT_TRUE(png) << error;
    // 80 columns of 8x8 CGA cells, 25 rows, at the monitor's aspect (2 across, 5 down).
    ASSERT_EQ(png->width, 1280);
    ASSERT_EQ(png->height, 1000);
    // Counts the pixels of one character cell in row 0, 16 across and 40 down, whose red byte is
    // AAh, the level attribute 07h gives. Pixels are three bytes each, hence the factor of 3.
    auto inkIn = [&](int column) {
        int lit = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = column * 16; x < column * 16 + 16; ++x)
                lit += png->pixels[(static_cast<std::size_t>(y) * 1280 + x) * 3] == 0xAA;
        return lit;
    };
    EXPECT_GT(inkIn(0), 0);  // the x
    EXPECT_EQ(inkIn(1), 0);  // the y came after the picture
    EXPECT_EQ(inkIn(2), 0);

    EchoRun bad("picture " + (dir / "none/x.png").string() + "\n");
    EXPECT_EQ(bad.run(), Script::Status::failed);
    EXPECT_NE(
        bad.script.message().find("t.orx:1: " + (dir / "none/x.png").string() + ": cannot write"),
        std::string::npos)
        << bad.script.message();
}

TEST(HeadlessFrontend, KeepsItsOwnCopyOfTheFrame) {
    HeadlessFrontend fe;
    std::string blankRow = std::string(80, ' ') + "\n";
    std::string blank;
    for (int r = 0; r < 25; ++r) blank += blankRow;
    EXPECT_EQ(screenText(fe.view()), blank);  // nothing presented yet

    std::vector<uint8_t> cells(25 * 80 * 2, 0);
    cells[0] = 0xC9;
    cells[1] = 0x1F;
    VideoView v;
    v.cells = cells.data();
    v.cursorRow = 4;
    fe.present(v);
    cells[0] = 'X';  // the machine reuses its buffer
    // The glyph takes three bytes in UTF-8, so four bytes reach into the next cell, whose
    // character 0 shows as a space.
    EXPECT_EQ(screenText(fe.view()).substr(0, 4), "╔ ");
    EXPECT_EQ(screenAttributes(fe.view()).substr(0, 4), "1F00");
    EXPECT_EQ(fe.view().cursorRow, 4);
    EXPECT_EQ(fe.frames(), 1u);
}

// A repeated 440 goes on with the same tone and a 0 starts none, so the six calls hold two starts:
// the first 440 and the 22000.
TEST(HeadlessFrontend, CountsTonesAsTheyStart) {
    HeadlessFrontend fe;
    for (uint32_t hz : {440u, 440u, 0u, 22000u, 0u, 0u}) fe.speaker(hz);
    EXPECT_EQ(fe.tones(), 2u);
    EXPECT_EQ(fe.speakerHz(), 0u);
}

}  // namespace
}  // namespace orvex::host
