#pragma once

#include <QString>

#include <cstdint>

namespace orvane {

// comm.set: one line, port number, a comma, baud rate, CR LF ("4,19200\r\n").
struct StoredPort
{
    std::int16_t port = 0;
    std::int32_t rate = 0;
};

// Reads the two numbers. The fields are separated by a comma or a line end, blanks around a
// number are ignored and whatever follows the second number is not read. A missing or
// unreadable file, a field that is not a number, or one that does not fit gives 0 for that
// field; no content makes this fail.
StoredPort readCommSet(const QString &path);
StoredPort parseCommSet(const QByteArray &content);

// Replaces the file atomically (a temporary file in the same folder, flushed, then renamed
// over the old one), so that an interrupted save never leaves an empty or truncated file.
// False when the file could not be written; the old file is then as it was. With makeFolder a
// missing folder is made first (makeFolderFor); without, the save fails there.
bool writeCommSet(const QString &path, std::int16_t port, std::int32_t rate, bool makeFolder = false);

} // namespace orvane
