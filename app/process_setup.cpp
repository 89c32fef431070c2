#include "app/process_setup.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <csignal>
#endif

namespace orvane {

#ifdef Q_OS_WIN

void prepareProcess()
{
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
// systems (and, on a console switched to UTF-8 below, into garbage on a Chinese one): they go
// out in UTF-8, as every other text of these modes does.
void utf8Messages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message);
    if (line.isNull())
        return;
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

void useStartingConsole()
{
    qInstallMessageHandler(utf8Messages);
    const bool out = goesSomewhere(STD_OUTPUT_HANDLE);
    const bool err = goesSomewhere(STD_ERROR_HANDLE);
    if ((out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // UTF-8, as the texts are written; the console shows the Chinese ones then.
    ::SetConsoleOutputCP(CP_UTF8);
    FILE *unused = nullptr;
    if (!out)
        ::freopen_s(&unused, "CONOUT$", "w", stdout);
    if (!err)
        ::freopen_s(&unused, "CONOUT$", "w", stderr);
}

void rawStandardOutput()
{
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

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

void rawStandardOutput()
{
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
