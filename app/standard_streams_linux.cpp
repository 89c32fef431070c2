/*
 * Sends bytes unchanged through stdio and flushes after each write, so each text is out on return;
 * progress is cleared with the ANSI return-and-erase-line sequence.
 */
#include "app/standard_streams.h"

#include <cstdio>

#include <unistd.h>

namespace orvane {

namespace {

void put(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void writeOut(const QByteArray &utf8) { put(stdout, utf8); }

void writeErr(const QByteArray &utf8) { put(stderr, utf8); }

bool errorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void clearErrorLine() { put(stderr, "\r\033[K"); }

} // namespace orvane
