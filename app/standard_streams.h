#pragma once

#include <QByteArray>
#include <QString>

namespace orvane {

// Standard output and standard error of the modes that print (--read, --scan, --list-ports,
// --help, --version, an option's error, the tool's messages): every text of theirs goes out
// through these, in UTF-8. On Windows a console gets it through WriteConsoleW, which shows the
// Chinese texts whatever the console's code page, and nothing of the console is changed; a file
// or a pipe gets the UTF-8 bytes with CR LF line ends (a CR LF given stays one). Elsewhere the
// bytes go out as they are. Each text is out when the call returns.
void writeOut(const QByteArray &utf8);
void writeErr(const QByteArray &utf8);
inline void printOut(const QString &text) { writeOut(text.toUtf8()); }
inline void printErr(const QString &text) { writeErr(text.toUtf8()); }

// Whether standard error is a terminal (on Windows a console), where progress may be shown and
// written over.
bool errorIsTerminal();

// Clears the line of standard error that progress is shown on, and puts the cursor at its start.
void clearErrorLine();

} // namespace orvane
