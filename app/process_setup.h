#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// What the program sets up about its process before anything else. On Linux: a record written
// into a pipe whose reader went away fails its write, and must not end the program.
void prepareProcess();

// The command line after the program's name, as the system has it: on Windows from its wide
// command line, so that a path in any language arrives whole.
QStringList commandLineArguments(int argc, char *argv[]);

// For the modes that print and end (--read, --help, --version, --list-ports, an option's
// error). A Windows program with a window has no console of its own: it writes into the console
// it was started from, where its output goes nowhere else already (a file, a pipe). Nothing
// to do on Linux.
void useStartingConsole();

// Standard output byte for byte, for the record's rows of --read: on Windows the C library
// would make each LF a CR LF, and so the record's own CR LF a CR CR LF. Nothing to do on Linux.
void rawStandardOutput();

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
