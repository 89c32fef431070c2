#pragma once

#include "serial/port_map.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

struct ToolOptions
{
    PortMap ports;
    QString settingsPath;   // empty: comm.set where settingsPlace() puts it
    bool poll = false;      // after start-up, behave as a click of "循环"
    bool listPorts = false; // print what the sixteen entries stand for, and end
    QString logPath;        // record every reading into this CSV file from start-up
    bool trend = false;     // open the trend window at start-up
};

struct ParsedOptions
{
    std::optional<ToolOptions> options{};  // empty on an error, --help or --version
    QString error{};                        // what was wrong; empty for --help and --version
    bool help = false;
    bool version = false;
    // With --help: a --settings given before it, so that the help names the file in use.
    QString helpSettingsPath{};
    // Qt's own options (-platform, -style, -display ...), to be handed to QApplication.
    QStringList qtArgs{};
};

// The arguments after the program name, read before any part of Qt's GUI exists, so that
// --help, --version, --list-ports and every bad option work without a display. Each option
// of ours takes its value as the next argument or after '='.
ParsedOptions parseOptions(const QStringList &args);
QString usageText();
// What --help prints: the usage and the settings file this run would use.
QString helpText(const QString &settingsFile);

// Whether the window can be shown: a -platform or -display option, QT_QPA_PLATFORM, DISPLAY
// or WAYLAND_DISPLAY. Without any of them Qt would abort.
bool displayGiven(const QStringList &qtArgs, const QProcessEnvironment &environment);
QString noDisplayText();

} // namespace orvane
