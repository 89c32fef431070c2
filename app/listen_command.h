#pragma once

namespace orvane {

class PortCatalog;
struct SettingsPlace;
struct ToolOptions;

// orvane-tool --listen: hears a line that another master polls, without a window and without
// writing a byte to it. Prints each read of the module heard with its reply as a row of the
// record's CSV format on standard output (with --frames every frame heard instead), tells on
// stderr when bytes come that make no frame, and ends after --seconds or at SIGINT or SIGTERM.
// Returns the exit status: 0 a whole frame was heard, 3 none (what came, on stderr), 1 the port
// did not open, went away, or cannot be listened to (a Modbus TCP gateway). Runs the event loop
// of the QCoreApplication that must exist.
int runListenCommand(const ToolOptions &options, const SettingsPlace &settings, PortCatalog &catalog);

} // namespace orvane
