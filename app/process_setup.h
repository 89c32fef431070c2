#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

// What the program sets up about its process before anything else. On Linux: a record written
// into a pipe whose reader went away fails its write, and must not end the program; SIGTERM,
// SIGINT and SIGHUP end it cleanly however early they come (catchShutdownSignals()). On Windows:
// the mutex "Global\OrvaneToolRunning", held while the program runs, by which the installer and
// the uninstaller know that the tool's files are in use until it has ended.
void prepareProcess();

// The command line after the program's name, as the system has it: on Windows from its wide
// command line, so that a path in any language arrives whole.
QStringList commandLineArguments(int argc, char *argv[]);

// For the modes that print and end (--read, --scan, --help, --version, --list-ports, an
// option's error). On Windows Qt's messages go out through writeErr() (app/standard_streams.h)
// as every other text, and the program with the window (orvane-tool.exe), which has no console
// of its own, writes into the console it was started from, where its output goes nowhere else
// already (a file, a pipe); the console program beside it (orvane-tool.com) has that console
// already. Nothing of the console is changed. Nothing to do on Linux.
void useStartingConsole();

// On Windows the console program, orvane-tool.com, shows no window itself: a run that would show
// one starts orvane-tool.exe beside it with the same arguments and ends at once, as a program
// with a window started from a console does, so that the window has no console. Gives the exit
// status then (1 when orvane-tool.exe did not start, the reason on stderr), and nothing where this
// program shows the window itself: orvane-tool.exe, and every program on Linux.
std::optional<int> handWindowOver();

// --port COMn without a device: the highest n it takes, and what COMn stands for then. On Windows
// COM1 to COM255 are the system's own ports, opened as \\.\COMn: COMn stands for the system's
// COMn, whatever ports.map says. On Linux COM1 to COM16 are the entries as ports.map numbers
// them, and nothing is given here (an empty device).
int lastChosenPort();
QString chosenPortDevice(int com);

// The settings place's view of the system: the program's folder, where an installed copy
// lives (the install prefix's bin; on Windows the Program Files folder), the user's
// configuration base ($XDG_CONFIG_HOME, %APPDATA%). Needs the application object.
struct SystemFolders
{
    QString program;
    QString installed;
    QString configBase;
};
SystemFolders systemFolders(const QString &installBinFolder);

} // namespace orvane
