#include "core/settings.h"

#include <algorithm>
#include <string>

#include "core/program.h"
#include "core/startup.h"
#include "core/status_line.h"
#include "core/tones.h"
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
constexpr uint16_t messageHundredths = 200;
}  // namespace

Settings::Settings(Program& p) : p_(p) {}

std::string Settings::fileName() const {
    return p_.startup().dataDirectory + "params.dat";
}

std::span<uint8_t> Settings::record() {
    return {p_.um.bytes(), userMemorySize};
}

void Settings::copyGeneralDefaults() {
    std::copy(GeneralDefaults.begin(), GeneralDefaults.end(), p_.um.bytes());
}

void Settings::showMessage(std::string_view text) {
    p_.statusLine().blankRow24(p_.um.normalAttr);
    p_.statusLine().writeRow24(0, text, p_.um.normalAttr);
}

Settings::WriteResult Settings::writeRecordFile(const std::string& name,
                                                std::span<const uint8_t> bytes) {
    const bool existed = p_.dos.getAttributes(name).ok();
    const DosResult<uint16_t> created = p_.dos.create(name, 0);
    if (!created.ok()) return WriteResult::notCreated;
    const DosResult<uint16_t> written = p_.dos.write(created.value, bytes);
    const bool whole = written.ok() && written.value == userMemorySize;
    const bool closed = p_.dos.close(created.value).ok();
    if (whole && closed) return WriteResult::written;
    if (!existed) p_.dos.remove(name);
    return whole ? WriteResult::notClosed : WriteResult::shortWrite;
}

bool Settings::loadUserMemory() {
    const std::string name = fileName();
    const CursorInfo cursor = p_.bios.getCursor();
    p_.statusLine().blankRow24(p_.um.normalAttr);
    p_.bios.setCursor(24, 0);

    const char* failure = nullptr;
    const DosResult<uint16_t> opened = p_.dos.open(name, OpenMode::read);
    if (opened.ok()) {
        const DosResult<uint16_t> got = p_.dos.read(opened.value, record());
        const DosResult<int> closed = p_.dos.close(opened.value);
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
                p_.tones().errorBeep();
                showMessage("New Default USER MEMORY File Created");
                p_.tones().waitHundredths(messageHundredths);
                p_.bios.setCursor(22, 0);
                break;
        }
    } else {
        failure = "Error While Opening USER MEMORY File";
    }

    if (failure) {
        p_.tones().errorBeep();
        showMessage(failure);
        p_.tones().waitHundredths(messageHundredths);
        p_.bios.setCursor(cursor.row, cursor.column);
        return false;
    }

    UserMemory& um = p_.um;
    if (um.irqNumber == IrqNumber::portDefault) um.irqNumber = SerialDriver::defaultIrq(um.comPort);
    // SETUP B builds its port description from comPort and irqNumber each time it shows it.
    if (um.characterSet == CharacterSet::uk) {
        p_.screen().g0Set = ukSet;
        p_.screen().g1Set = ukSet;
    }
    p_.bios.setCursor(cursor.row, cursor.column);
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
    const DosResult<uint16_t> existing = p_.dos.open(name, OpenMode::write);
    if (existing.ok()) {
        p_.dos.close(existing.value);
    } else {
        if (existing.error != pc::doserr::fileNotFound) return false;
        copyGeneralDefaults();
    }
    UserMemory stored = p_.um;
    if (SettingsSnapshot[1] == ScreenBackground::light) {
        std::swap(stored.normalAttr, stored.reverseAttr);
        std::swap(stored.currentAttr, stored.currentAltAttr);
        std::swap(stored.statusAttr, stored.statusAltAttr);
    }
    return writeRecordFile(name, std::span<const uint8_t>(stored.bytes(), userMemorySize)) ==
           WriteResult::written;
}

bool Settings::recallHostParameters() {
    UserMemory stored = p_.um;
    const DosResult<uint16_t> opened = p_.dos.open(fileName(), OpenMode::read);
    if (!opened.ok()) return false;
    const DosResult<uint16_t> got =
        p_.dos.read(opened.value, std::span<uint8_t>(stored.bytes(), userMemorySize));
    const DosResult<int> closed = p_.dos.close(opened.value);
    if (!got.ok() || got.value < userMemorySize || !closed.ok()) return false;
    std::copy_n(stored.bytes(), hostParametersSize, p_.um.bytes());
    return true;
}

void Settings::reloadUserMemory() {
    p_.serial().xoffReceived = false;
    p_.statusLine().showXoff(false);
    const std::string name = fileName();
    for (;;) {
        bool ok = false;
        const DosResult<uint16_t> opened = p_.dos.open(name, OpenMode::read);
        if (opened.ok()) {
            const DosResult<uint16_t> got = p_.dos.read(opened.value, record());
            const DosResult<int> closed = p_.dos.close(opened.value);
            ok = got.ok() && got.value == userMemorySize && closed.ok();
        }
        if (ok) return;
        p_.tones().errorBeep();
        showMessage("Can't find PARAMS.DAT. F1 to cancel, space to try again.");
        // A key without a character code (F1, any function or cursor key) gives up.
        if ((p_.bios.readKey() & 0xFF) == 0) return;
    }
}

void Settings::snapshotSettings() {
    const UserMemory& um = p_.um;
    SettingsSnapshot = {um.lineSettings, um.screenBackground, um.bufferSize, um.columns132};
}

void Settings::applySettings() {
    UserMemory& um = p_.um;
    SerialDriver& serial = p_.serial();
    CursorInfo cursor = p_.bios.getCursor();
    if (um.columns132 != SettingsSnapshot[3]) {
        p_.video().selectTextMode();
        cursor = p_.bios.getCursor();
    }
    if (um.screenBackground != SettingsSnapshot[1]) {
        std::swap(um.normalAttr, um.reverseAttr);
        um.currentAttr = um.normalAttr;
        um.currentAltAttr = um.reverseAttr;
        std::swap(um.statusAttr, um.statusAltAttr);
        p_.screen().invertScreen();
        p_.statusLine().drawStatusLine();
    }
    if (um.irqNumber == IrqNumber::portDefault) um.irqNumber = SerialDriver::defaultIrq(um.comPort);
    if (um.comPort != serial.port.portInUse || um.irqNumber != serial.port.irqInUse) {
        serial.removeSerialHandler();
        serial.selectSerialPort();
        serial.installSerialHandler();
    } else if (um.lineSettings != SettingsSnapshot[0]) {
        serial.removeSerialHandler();
        serial.installSerialHandler();  // reprograms the line
    }
    if (um.bufferSize != SettingsSnapshot[2]) {
        serial.setFlowThresholds(um.bufferSize);
        serial.flowStopped = false;
        serial.transmitByte(xon);  // whatever the flow control, the host may be waiting for it
        serial.clearReceiveRing();
    }
    p_.video().setCursorShape();
    p_.bios.setCursor(cursor.row, cursor.column);
    p_.keyStrings().selectKeyTable();
    if (p_.um.scrollBuffer == OnOff::on) p_.scrollBack().allocateScrollBuffer();
}

}  // namespace orvex
