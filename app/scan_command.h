#pragma once

#include <QString>

namespace orvane {

class PortCatalog;
struct ScanProgress;
struct SettingsPlace;
struct ToolOptions;

// orvane-tool --scan: finds the modules on the line without a window. Prints each module found
// as a CSV row on standard output (设备地址, 波特率, its eight values, 状态; the rate empty behind
// a gateway), then a row for each rate whose replies failed their checks, and the progress on
// stderr when that is a terminal. Returns the exit status: 0 modules were found, each with its
// reading; 3 none was, or one was listed without its reading (状态 says why); 1 the port did
// not open. SIGINT or SIGTERM ends the scan early with what it found so far. Runs the event
// loop of the QCoreApplication that must exist.
int runScanCommand(const ToolOptions &options, const SettingsPlace &settings, PortCatalog &catalog);

// What the scan tries now, as its progress shows it in the window and on a terminal: "19200
// bit/s, 地址 17", "19200 bit/s, 读地址"; behind a gateway without the rate.
QString scanStepText(const ScanProgress &progress);

} // namespace orvane
