#pragma once

#include <QtGlobal>

namespace orvane {

// Drops what the system holds for a connected socket that nobody has read yet, without
// waiting, and says how many bytes that was. QTcpSocket reads from the system only from its
// event loop, and a discard of the input must not leave behind what came before it.
qsizetype dropUnread(qintptr descriptor);

} // namespace orvane
