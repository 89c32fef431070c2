// Loaded into orvane-tool with LD_PRELOAD by the benchmark, so that the tool polls as a user
// would have set it up: once its event loop runs, it types the device address, the register
// count and the interval of ORVANE_BENCH_DRIVE ("1,8,50") into their boxes and clicks "循环".
// With ORVANE_BENCH_OVERVIEW ("1-63,50": the addresses, then the interval) it opens "模块总览"
// from the main window's menu entry instead, types the addresses into its box and clicks
// "开始轮询". It finds the controls by their object names and the entry by its text, and
// touches nothing but Qt's own widgets, so that it drives any build of the tool, an older one
// measured beside this one included.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

namespace {

template <typename Widget>
Widget *control(const char *name)
{
    for (QWidget *w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String(name))
            if (auto *found = qobject_cast<Widget *>(w))
                return found;
    std::fprintf(stderr, "orvane-bench drive: the window has no %s\n", name);
    return nullptr;
}

void typeAndClick()
{
    const QList<QByteArray> setup = qgetenv("ORVANE_BENCH_DRIVE").split(',');
    if (setup.size() != 3) {
        std::fputs("orvane-bench drive: ORVANE_BENCH_DRIVE is not ADDRESS,REGISTERS,INTERVAL\n", stderr);
        return;
    }
    auto *address = control<QLineEdit>("txtStationID");
    auto *registers = control<QLineEdit>("txtDataLength");
    auto *interval = control<QLineEdit>("txtTimerSet");
    auto *poll = control<QAbstractButton>("cmdOneM");
    if (!address || !registers || !interval || !poll)
        return;
    address->setText(QString::fromLatin1(setup[0]));
    registers->setText(QString::fromLatin1(setup[1]));
    interval->setText(QString::fromLatin1(setup[2]));
    poll->click();
}

void openOverview()
{
    const QByteArray setup = qgetenv("ORVANE_BENCH_OVERVIEW");
    const qsizetype comma = setup.lastIndexOf(',');
    if (comma < 0) {
        std::fputs("orvane-bench drive: ORVANE_BENCH_OVERVIEW is not ADDRESSES,INTERVAL\n", stderr);
        return;
    }
    auto *interval = control<QLineEdit>("txtTimerSet");
    QAction *entry = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        for (QAction *a : w->actions())
            if (a->text() == QStringLiteral("模块总览"))
                entry = a;
    if (!interval || !entry) {
        std::fputs("orvane-bench drive: the window has no entry 模块总览\n", stderr);
        return;
    }
    interval->setText(QString::fromLatin1(setup.mid(comma + 1)));
    entry->trigger();
    auto *addresses = control<QLineEdit>("txtOverviewAddresses");
    auto *start = control<QAbstractButton>("cmdOverviewStart");
    if (!addresses || !start)
        return;
    addresses->setText(QString::fromLatin1(setup.left(comma)));
    start->click();
}

// Runs as the application is made, before the tool has built its window: the click waits for
// the event loop, by which time the window is up.
void drive()
{
    QTimer::singleShot(0, qEnvironmentVariableIsSet("ORVANE_BENCH_OVERVIEW") ? &openOverview : &typeAndClick);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(drive)
