#pragma once

#include "serial/port_map.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace orvane {

struct ToolOptions
{
    PortMap ports;
    QString settingsPath;   // empty: comm.set beside the executable
    bool poll = false;      // after start-up, behave as a click of "循环"
};

struct ParsedOptions
{
    std::optional<ToolOptions> options;  // empty on an error or --help
    QString error;                        // what was wrong; empty for --help
    bool help = false;
};

// The arguments after the program name (Qt's own options already removed).
ParsedOptions parseOptions(const QStringList &args);
QString usageText();

} // namespace orvane
