#pragma once

#include "app/translations.h"
#include "modbus/module_scan.h"
#include "modbus/request_boxes.h"
#include "serial/port_catalog.h"
#include "serial/port_map.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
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

    // --read: reading the module without a window, the readings on standard output.
    bool read = false;
    int lastPortGiven = 0;  // the COM number of the last --port, which --read and --scan use
    bool lastPortAlone = false;  // that --port named no device: COMn as it stands
    // The request as the window's boxes hold it at start-up, or as given.
    RequestTexts request{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("8")};
    std::optional<std::int32_t> rate;  // --rate; else the rate of comm.set
    long long polls = 1;               // 0: until SIGINT or SIGTERM
    int intervalMs = 1000;
    std::optional<int> timeoutMs;      // else the reply's and request's time on the line plus 200 ms
    bool header = true;
    // --address A,B,C: several modules, read in turn (a poll is one request to each). Empty for
    // a single address.
    QStringList stations;

    // --scan: finding the modules on the line without a window.
    bool scan = false;
    ScanPlan scanPlan;

    // --listen: hearing a line that another master polls, without writing to it.
    bool listen = false;
    long long listenSeconds = 0;  // 0: until SIGINT or SIGTERM
    bool frames = false;          // every frame heard instead of the readings
};

struct ParsedOptions
{
    std::optional<ToolOptions> options{};  // empty on an error, --help or --version
    QString error{};                        // what was wrong; empty for --help and --version
    bool valueRefused = false;              // a request value the window's box would refuse
    bool help = false;
    bool version = false;
    // With --help: a --settings given before it, so that the help names the file in use.
    QString helpSettingsPath{};
    // Qt's own options (-platform, -style, -display ...), to be handed to QApplication.
    QStringList qtArgs{};
    // --language, wherever it stands, also beside an error, so that the error is told in it;
    // empty when not given (the language file decides).
    std::optional<Language> language{};
};

// The arguments after the program name, read before any part of Qt's GUI exists, so that
// --help, --version, --list-ports, --read, --scan, --listen and every bad option work without a
// display. Each
// option of ours takes its value as the next argument or after '='. A value of --read's that
// the window's box would refuse is refused with the box's message.
ParsedOptions parseOptions(const QStringList &args);
QString usageText();
// What --help prints: the usage and the settings file this run would use.
QString helpText(const QString &settingsFile);

// Why --read, --scan or --listen cannot use the entry that --port COMn alone chose: on Linux one that
// ports.map (mapFile) numbers no device and whose /dev/ttyS(n-1) is no serial port of this
// machine. Empty when it stands for something, and when --port gave no such entry.
QString chosenPortFault(const ToolOptions &options, const PortTable &table, const QString &mapFile);

// Whether the window can be shown: a -platform or -display option, QT_QPA_PLATFORM, DISPLAY
// or WAYLAND_DISPLAY. Without any of them Qt would abort.
bool displayGiven(const QStringList &qtArgs, const QProcessEnvironment &environment);
QString noDisplayText();

} // namespace orvane
