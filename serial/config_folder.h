#pragma once

#include <QString>

namespace orvane {

// The user's own configuration folder of the tool: $XDG_CONFIG_HOME/orvane, or
// ~/.config/orvane when XDG_CONFIG_HOME is unset, empty or not an absolute path. What is kept
// here belongs to the user and the machine, whichever build or copy of the tool runs. The
// folder is not made here; whoever writes the first file into it makes it.
QString userConfigFolder();

// A file of that folder, e.g. userConfigFile("ports.map").
QString userConfigFile(const QString &name);

} // namespace orvane
