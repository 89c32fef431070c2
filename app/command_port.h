#pragma once

#include <functional>
#include <memory>

namespace orvane {

class CommControl;
class PortCatalog;
struct SettingsPlace;
struct ToolOptions;

// The line of a mode of the command line (--read, --listen): the COM entry of the last --port,
// else the one of comm.set, at --rate or else comm.set's rate, opened and, for a network entry,
// connected. Null when it could not be: the reason is on stderr, and `what` names the mode in it
// ("read from": "no port to read from: ..."). A signal while a network entry connects ends the
// wait, and gives null too. `accept`, when given, looks at the line as soon as it is being opened
// (what its entry stands for is known then): false closes it again, and gives null; it tells why.
std::unique_ptr<CommControl> openCommandPort(const ToolOptions &options, const SettingsPlace &settings,
                                             PortCatalog &catalog, const char *what,
                                             const std::function<bool(CommControl &)> &accept = {});

// A network entry connects in the background: true once it has, false when its first attempt
// failed (the reason is on stderr then; the line would go on trying, a script wants to know)
// or a signal ended the tool meanwhile.
bool awaitConnection(CommControl &line);

} // namespace orvane
