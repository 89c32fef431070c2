#pragma once

namespace orvane {

class PortCatalog;
struct SettingsPlace;
struct ToolOptions;

// orvane-tool --read: the read request on the command line, without a window. Prints a row of
// the record's CSV format a reading on standard output, and the reason a port did not open on
// stderr; returns the exit status (0 every reading good, 3 any failed or got no reply, 1 no
// port). Runs the event loop of the QCoreApplication that must exist.
int runReadCommand(const ToolOptions &options, const SettingsPlace &settings, PortCatalog &catalog);

} // namespace orvane
