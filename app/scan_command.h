#pragma once

namespace orvane {

class PortCatalog;
struct SettingsPlace;
struct ToolOptions;

// orvane-tool --scan: finds the modules on the line without a window. Prints each module found
// as a CSV row on standard output (设备地址, 波特率, its eight values, 状态), then a row for each
// rate whose replies failed their checks, and the progress on stderr when that is a terminal.
// Returns the exit status: 0 a module was found, 3 none, 1 the port did not open. SIGINT or
// SIGTERM ends the scan early with what it found so far. Runs the event loop of the
// QCoreApplication that must exist.
int runScanCommand(const ToolOptions &options, const SettingsPlace &settings, PortCatalog &catalog);

} // namespace orvane
