#pragma once

#include <QString>

#include <utility>

namespace orvane {

// The user's own configuration folder of the tool: $XDG_CONFIG_HOME/orvane, or
// ~/.config/orvane when XDG_CONFIG_HOME is unset, empty or not an absolute path. On Windows
// %APPDATA%\orvane, or AppData\Roaming\orvane in the user's folder. What is kept
// here belongs to the user and the machine, whichever build or copy of the tool runs. The
// folder is not made here; whoever writes the first file into it makes it (makeFolderFor).
QString userConfigFolder();
// The same from the variable's value (%APPDATA% on Windows) and the home folder, without
// looking at the environment.
QString configFolderFor(const QString &xdgConfigHome, const QString &home);

// Where the COM numbers of USB adapters are kept: ports.map in the user's folder. Empty on
// Windows, which numbers every port itself.
QString portMapFile();

// A file of that folder, e.g. userConfigFile("ports.map").
QString userConfigFile(const QString &name);

// Makes the folder that holds `file`, and any missing folder above it, each open to its owner
// only, as configuration folders should be. True when the folder is there afterwards.
bool makeFolderFor(const QString &file);

// Where comm.set is kept, and whether its folder is made on the first save.
struct SettingsPlace
{
    // A file of the user's choice (--settings) or one beside the program: its folder is
    // expected to be there, a save into a missing one fails.
    SettingsPlace(QString path, bool inUserFolder = false) : file(std::move(path)), userFolder(inUserFolder) {}

    QString file;
    bool userFolder = false;  // in the user's configuration folder, which the first save makes
};

// What decides the place of comm.set.
struct SettingsInputs
{
    QString given;            // --settings FILE; empty when not given
    QString programFolder;    // the folder that holds the running executable, links resolved
    QString installBinFolder; // the install prefix's bin folder, as built into the program;
                              // on Windows the Program Files folder, below which copies are installed
    QString xdgConfigHome;    // $XDG_CONFIG_HOME (%APPDATA% on Windows); empty when unset
    QString home;             // the user's home folder
};

// --settings wins. Otherwise an executable in the install prefix's bin keeps comm.set in the
// user's configuration folder, since an installed program's folder belongs to the system (and
// is writable to root all the same, so writability cannot tell); any other copy, a build
// folder say, keeps it beside itself.
SettingsPlace settingsPlace(const SettingsInputs &inputs);

} // namespace orvane
