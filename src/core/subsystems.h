// The names of the program's parts, for the headers that hold references to them: the
// machine and its typed services, the settings record, the shared state and every subsystem.
#pragma once

namespace orvex {

namespace pc {
class Machine;
}
class Dos;
class Bios;
struct UserMemory;
struct StartupState;
struct ScreenModel;
class TerminalModes;
struct Sequence;

class Startup;
class Settings;
class MainLoop;
class StatusLine;
class Tones;
class SerialDriver;
class Screen;
class Parser;
class KeyStrings;
class Video;
class ScreenSave;
class Editing;
class ModeSequences;
class Reports;
class LocalFunctions;
class PrintControls;
class Printing;
class ScrollBack;
class HelpViewer;
class SetupScreens;
class CommandStrings;
class DialingDirectory;
class MacroKeys;
class FileTransfer;
class Capture;
class TekDrawing;
class TekTerminal;
class ExternalPrograms;

}  // namespace orvex
