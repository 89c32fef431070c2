#include "app/process_setup.h"

#include "serial/comm_values.h"
#include "serial/port_assignment.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include "app/standard_streams.h"
#include "serial/win_port_open.h"

#include <QDir>

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include "app/shutdown.h"

#include <csignal>
#endif

namespace orvane {

#ifdef Q_OS_WIN

void prepareProcess()
{
    // Never closed: the system closes it when the program ends, its files free by then. The
    // name is the installer's too (packaging/windows/installer.nsi).
    ::CreateMutexW(nullptr, FALSE, L"Global\\OrvaneToolRunning");
}

QStringList commandLineArguments(int argc, char *argv[])
{
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    QStringList args;
    if (!wide) {
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return args;
    }
    for (int i = 1; i < count; ++i)
        args << QString::fromWCharArray(wide[i]);
    ::LocalFree(wide);
    return args;
}

namespace {

// Whether the handle leads somewhere: a file, a pipe or a console the program was given.
bool goesSomewhere(DWORD which)
{
    const HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Qt writes its messages in the ANSI code page, which turns Chinese into question marks on most
// systems: they go out as every other text of these modes does.
void utf8Messages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message);
    if (!line.isNull())
        printErr(line + u'\n');
}

// Whether this program was linked for the console subsystem, as orvane-tool.com is.
bool isConsoleProgram()
{
    const auto *image = reinterpret_cast<const BYTE *>(::GetModuleHandleW(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(image + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

QString ownPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return {};
        if (n < path.size())
            return QString::fromWCharArray(path.data(), int(n));
        path.resize(path.size() * 2);
    }
}

// The command line after the program's name, as the system gave it: the name ends at its
// closing quote, or at the first blank when it is not quoted (as CommandLineToArgvW reads it).
std::wstring argumentsGiven()
{
    const wchar_t *line = ::GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    return line;
}

} // namespace

void useStartingConsole()
{
    qInstallMessageHandler(utf8Messages);
    if (goesSomewhere(STD_OUTPUT_HANDLE) && goesSomewhere(STD_ERROR_HANDLE))
        return;
    // The standard streams that lead nowhere then write into the console (app/standard_streams).
    ::AttachConsole(ATTACH_PARENT_PROCESS);
}

std::optional<int> handWindowOver()
{
    if (!isConsoleProgram())
        return std::nullopt;
    const QString self = ownPath();
    const qsizetype dot = self.lastIndexOf(u'.');
    const QString window = (dot > self.lastIndexOf(u'\\') ? self.left(dot) : self) + QStringLiteral(".exe");
    if (self.isEmpty() || window.compare(self, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    std::wstring commandLine = L"\"" + window.toStdWString() + L"\"" + argumentsGiven();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(reinterpret_cast<const wchar_t *>(window.utf16()), commandLine.data(), nullptr, nullptr,
                          FALSE, 0, nullptr, nullptr, &startup, &started)) {
        printErr(QStringLiteral("orvane-tool: the window's program %1 did not start: %2\n")
                     .arg(QDir::toNativeSeparators(window), windowsErrorText(::GetLastError())));
        return 1;
    }
    // The window comes to the front, as one started from the console itself would.
    ::AllowSetForegroundWindow(started.dwProcessId);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return 0;
}

int lastChosenPort() { return kLastCommPort; }

QString chosenPortDevice(int com) { return QStringLiteral("COM%1").arg(com); }

SystemFolders systemFolders(const QString &installBinFolder)
{
    Q_UNUSED(installBinFolder);
    return {QCoreApplication::applicationDirPath(), qEnvironmentVariable("ProgramFiles"),
            qEnvironmentVariable("APPDATA")};
}

#else

void prepareProcess()
{
    std::signal(SIGPIPE, SIG_IGN);
    catchShutdownSignals();
}

QStringList commandLineArguments(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

void useStartingConsole()
{
}

std::optional<int> handWindowOver()
{
    return std::nullopt;
}

int lastChosenPort() { return kPortEntries; }

QString chosenPortDevice(int com)
{
    Q_UNUSED(com);
    return {};
}

SystemFolders systemFolders(const QString &installBinFolder)
{
    // Compared with the executable's folder, whose links QCoreApplication has resolved.
    const QString canonicalBin = QFileInfo(installBinFolder).canonicalFilePath();
    return {QCoreApplication::applicationDirPath(), canonicalBin.isEmpty() ? installBinFolder : canonicalBin,
            qEnvironmentVariable("XDG_CONFIG_HOME")};
}

#endif

} // namespace orvane
