/*
 * Moves the program's settings record between memory and its file on disk, and puts changed
 * settings into effect. Loading reads straight into the live record and then adjusts values that
 * depend on one another; storing writes an adjusted copy. A settings session runs through
 * snapshotSettings, the edits, an optional store and then applySettings, which compares the record
 * with the snapshot to decide what must be redone. Storing and applying both rely on that
 * snapshot, so it has to be taken before the record is edited.
 */
#include "core/settings.h"

#include <algorithm>
#include <string>

#include "core/pcapi.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
#include "core/user_memory.h"
#include "display/scroll_back.h"
#include "display/video.h"
#include "serial/serial_driver.h"
#include "vt/key_strings.h"
#include "vt/screen.h"

namespace orvex {

namespace {
constexpr uint8_t ukSet = 3;
constexpr uint8_t twoStopBits = 0x04;
constexpr uint8_t xon = 0x11;
// 200 hundredths keep a message up for two seconds.
constexpr uint16_t messageHundredths = 200;
}  // namespace

Settings::Settings(Dos& dos, Bios& bios, UserMemory& um, const StartupState& state, Screen& screen,
                   StatusLine& statusLine, Video& video, SerialDriver& serial,
                   KeyStrings& keyStrings, ScrollBack& scrollBack, Tones& tones)
    : dos_(dos),
      bios_(bios),
      um_(um),
      state_(state),
      screen_(screen),
      statusLine_(statusLine),
      video_(video),
      serial_(serial),
      keyStrings_(keyStrings),
      scrollBack_(scrollBack),
      tones_(tones) {}

std::string Settings::fileName() const {
    // The two parts are joined without a separator, so a non-empty dataDirectory has to end with
    // its own.
    return state_.dataDirectory + "params.dat";
}

std::span<uint8_t> Settings::record() {
    // A view of the live record, not a copy: a DOS read into it changes the settings in force.
    return {um_.bytes(), userMemorySize};
}

void Settings::copyGeneralDefaults() {
    std::copy(GeneralDefaults.begin(), GeneralDefaults.end(), um_.bytes());
}

void Settings::showMessage(std::string_view text) {
    statusLine_.blankRow24(um_.normalAttr);
    statusLine_.writeRow24(0, text, um_.normalAttr);
}

// Expects exactly userMemorySize bytes, since any other count written is reported as shortWrite.
// That result takes precedence when the close fails as well.
Settings::WriteResult Settings::writeRecordFile(const std::string& name,
                                                std::span<const uint8_t> bytes) {
    // Asked before create, which would make the file exist either way. The answer decides whether
    // a failed write removes the file: one that was already there is left in place.
    const bool existed = dos_.getAttributes(name).ok();
    const DosResult<uint16_t> created = dos_.create(name, 0);
    if (!created.ok()) return WriteResult::notCreated;
    const DosResult<uint16_t> written = dos_.write(created.value, bytes);
    const bool whole = written.ok() && written.value == userMemorySize;
    // Closed even after a failed write, so the handle is not left open.
    const bool closed = dos_.close(created.value).ok();
    if (whole && closed) return WriteResult::written;
    if (!existed) dos_.remove(name);
    return whole ? WriteResult::notClosed : WriteResult::shortWrite;
}

bool Settings::loadUserMemory() {
    const std::string name = fileName();
    const CursorInfo cursor = bios_.getCursor();
    statusLine_.blankRow24(um_.normalAttr);
    bios_.setCursor(24, 0);

    const char* failure = nullptr;
    const DosResult<uint16_t> opened = dos_.open(name, OpenMode::read);
    if (opened.ok()) {
        const DosResult<uint16_t> got = dos_.read(opened.value, record());
        const DosResult<int> closed = dos_.close(opened.value);
        // A short file is refused, and a failed close counts as a failure even when every byte
        // arrived.
        if (!got.ok() || got.value < userMemorySize || !closed.ok()) {
            failure = "USER MEMORY File Access Error";
        }
    } else if (opened.error == pc::doserr::fileNotFound) {
        // A missing file is made from the general defaults over the record as it stands.
        copyGeneralDefaults();
        switch (writeRecordFile(name, record())) {
            case WriteResult::notCreated:
                failure = "Disk Directory Full";
                break;
            case WriteResult::shortWrite:
                failure = "Disk Full While Writing USER MEMORY";
                break;
            case WriteResult::notClosed:
                failure = "Disk Swap Error - See User Manual";
                break;
            case WriteResult::written:
                tones_.errorBeep();
                showMessage("New Default USER MEMORY File Created");
                tones_.waitHundredths(messageHundredths);
                bios_.setCursor(22, 0);
                break;
        }
    } else {
        failure = "Error While Opening USER MEMORY File";
    }

    if (failure) {
        tones_.errorBeep();
        showMessage(failure);
        tones_.waitHundredths(messageHundredths);
        bios_.setCursor(cursor.row, cursor.column);
        return false;
    }

    UserMemory& um = um_;
    // Reached both for a file that was read and for one just created. The port's default is
    // resolved in memory after a new file has been written, so that file keeps the unresolved
    // value.
    if (um.irqNumber == IrqNumber::portDefault) um.irqNumber = SerialDriver::defaultIrq(um.comPort);
    // SETUP B builds its port description from comPort and irqNumber each time it shows it.
    if (um.characterSet == CharacterSet::uk) {
        screen_.g0Set = ukSet;
        screen_.g1Set = ukSet;
    }
    bios_.setCursor(cursor.row, cursor.column);
    // Bit 2 of lineSettings is rebuilt from bit 0 of stopBits, the other bits staying as they are:
    // 03h with stopBits 1 becomes 07h, and 07h with stopBits 0 becomes 03h.
    um.lineSettings = static_cast<uint8_t>((um.lineSettings & ~twoStopBits) |
                                           ((um.stopBits & 1) ? twoStopBits : 0));
    return true;
}

// SETUP stores between snapshotSettings and applySettings, so the attribute pairs in memory are
// still those of the background in force when it was entered. Stored as they are, a light
// background stored twice (once to change it, once for anything else) would start dark with
// the setting reading light.
bool Settings::storeUserMemory() {
    const std::string name = fileName();
    // Opening the file for writing tells whether it exists and may be written; the record
    // then replaces it whole, and the close, which puts it in place, counts too.
    const DosResult<uint16_t> existing = dos_.open(name, OpenMode::write);
    if (existing.ok()) {
        dos_.close(existing.value);
    } else {
        // Any error other than a missing file gives up here, with neither the record nor the file
        // changed.
        if (existing.error != pc::doserr::fileNotFound) return false;
        copyGeneralDefaults();
    }
    // The pairs are swapped in a copy, so the attributes the screen is using stay put. The test
    // takes the background from the snapshot, because a newly chosen one has not reached the pairs
    // yet.
    UserMemory stored = um_;
    if (SettingsSnapshot[1] == ScreenBackground::light) {
        std::swap(stored.normalAttr, stored.reverseAttr);
        std::swap(stored.currentAttr, stored.currentAltAttr);
        std::swap(stored.statusAttr, stored.statusAltAttr);
    }
    return writeRecordFile(name, std::span<const uint8_t>(stored.bytes(), userMemorySize)) ==
           WriteResult::written;
}

// Tries until the whole record is read or the user gives up. Unlike loadUserMemory, it creates no
// file and makes no adjustments to the values read.
void Settings::reloadUserMemory() {
    serial_.xoffReceived = false;
    statusLine_.showXoff(false);
    const std::string name = fileName();
    for (;;) {
        bool ok = false;
        const DosResult<uint16_t> opened = dos_.open(name, OpenMode::read);
        if (opened.ok()) {
            const DosResult<uint16_t> got = dos_.read(opened.value, record());
            const DosResult<int> closed = dos_.close(opened.value);
            ok = got.ok() && got.value == userMemorySize && closed.ok();
        }
        if (ok) return;
        tones_.errorBeep();
        // Any key with a character code tries again, not just space: space returns 3920h, whose
        // low byte is 20h, while F1 returns 3B00h, whose low byte is 0.
        showMessage("Can't find PARAMS.DAT. F1 to cancel, space to try again.");
        // A key without a character code (F1, any function or cursor key) gives up.
        if ((bios_.readKey() & 0xFF) == 0) return;
    }
}

void Settings::snapshotSettings() {
    const UserMemory& um = um_;
    // The order matters: storeUserMemory and applySettings pick these out by index, 0 to 3.
    SettingsSnapshot = {um.lineSettings, um.screenBackground, um.bufferSize, um.columns132};
}

void Settings::applySettings() {
    UserMemory& um = um_;
    SerialDriver& serial = serial_;
    CursorInfo cursor = bios_.getCursor();
    if (um.columns132 != SettingsSnapshot[3]) {
        video_.selectTextMode();
        // The mode change may move the cursor, so the position to restore at the end is read
        // again.
        cursor = bios_.getCursor();
    }
    // The swap works in either direction: 07h/70h becomes 70h/07h, and the next change turns it
    // back. The snapshot is not renewed here, so a second call without a new one would swap again.
    if (um.screenBackground != SettingsSnapshot[1]) {
        std::swap(um.normalAttr, um.reverseAttr);
        um.currentAttr = um.normalAttr;
        um.currentAltAttr = um.reverseAttr;
        std::swap(um.statusAttr, um.statusAltAttr);
        screen_.invertScreen();
        statusLine_.drawStatusLine();
    }
    // Resolved before the comparison below, where the unresolved marker would differ from the IRQ
    // in use and force a needless reinstall.
    if (um.irqNumber == IrqNumber::portDefault) um.irqNumber = SerialDriver::defaultIrq(um.comPort);
    if (um.comPort != serial.port.portInUse || um.irqNumber != serial.port.irqInUse) {
        serial.removeSerialHandler();
        serial.selectSerialPort();
        serial.installSerialHandler();
    } else if (um.lineSettings != SettingsSnapshot[0]) {
        // Needed only when the port stays the same, since the branch above reinstalls the handler
        // anyway.
        serial.removeSerialHandler();
        serial.installSerialHandler();  // reprograms the line
    }
    // A stop made under the old thresholds no longer applies, so the flow state starts afresh and
    // received bytes still waiting in the ring are dropped.
    if (um.bufferSize != SettingsSnapshot[2]) {
        serial.setFlowThresholds(um.bufferSize);
        serial.flowStopped = false;
        serial.transmitByte(xon);  // whatever the flow control, the host may be waiting for it
        serial.clearReceiveRing();
    }
    video_.setCursorShape();
    bios_.setCursor(cursor.row, cursor.column);
    keyStrings_.selectKeyTable();
    // The snapshot does not cover scrollBuffer, so this runs on every apply while the setting is
    // on, changed or not.
    if (um_.scrollBuffer == OnOff::on) scrollBack_.allocateScrollBuffer();
}

}  // namespace orvex
