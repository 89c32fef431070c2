#include "app/shutdown.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace orvane {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    // Nothing else is safe in a signal handler; a full pipe means a shutdown is on its way.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void catchShutdownSignals()
{
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

ShutdownSignals::ShutdownSignals(QObject *parent) : QObject(parent)
{
    catchShutdownSignals();
    if (signalPipe[0] < 0)
        return;
    // A signal that came before this object was made is in the pipe already, and told at once.
    m_notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ShutdownSignals::onReadable);
}

// The signals stay caught: one that comes between two of these objects, or on the way out,
// must not kill the program.
ShutdownSignals::~ShutdownSignals() = default;

void ShutdownSignals::onReadable()
{
    char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1)
        Q_EMIT received(int(static_cast<unsigned char>(byte)));
}

void endTool()
{
    QApplication::closeAllWindows();
}

} // namespace orvane
