// orvane-shots: pictures of the real window on an X server, in the states a person sees while
// it reads the simulated module: at start-up, with a request outstanding, after its reply, and
// after the address query and its reply. The module's values are pinned and its seed fixed,
// so that two builds of the tool can be compared picture by picture.
//
//   orvane-shots FOLDER [--sim PATH]     writes FOLDER/1-startup.png ... 4-address.png

#include "app/window_controller.h"
#include "bench/probed_sim.h"
#include "bench/xvfb_server.h"
#include "serial/comm_control.h"
#include "serial/serial_comm.h"
#include "support/sim_process.h"
#include "support/waits.h"
#include "ui/frm_main.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <functional>

using namespace orvane;
using namespace orvane::bench;

namespace {

// Raw register values 0 to 7: temperatures and humidities of the four channels, one below zero.
const char *const kPins[] = {"0=2345", "1=4567", "2=-125", "3=6012", "4=1999", "5=8000", "6=3", "7=20000"};

QImage grab(FrmMain &ui)
{
    return ui.screen()->grabWindow(ui.winId()).toImage();
}

// The state is in the window and its picture on the X server has stopped changing: two grabs a
// few event-loop passes apart are the same.
bool waitUntilShown(FrmMain &ui, const std::function<bool()> &state, QImage &picture)
{
    if (!QTest::qWaitFor(state, 10000))
        return false;
    QImage last;
    return QTest::qWaitFor(
        [&] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            picture = grab(ui);
            const bool same = !last.isNull() && picture == last;
            last = picture;
            return same;
        },
        10000);
}

bool save(const QImage &picture, const QString &folder, const char *name)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    const bool saved = picture.save(path);
    std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(path), picture.width(),
                picture.height());
    return saved;
}

bool valuesBlack(FrmMain &ui)
{
    for (QLineEdit *box : ui.txtValue)
        if (FrmMain::textColor(box) != QColor(0, 0, 0))
            return false;
    return true;
}

bool valuesRed(FrmMain &ui)
{
    for (QLineEdit *box : ui.txtValue)
        if (FrmMain::textColor(box) != QColor(255, 0, 0))
            return false;
    return true;
}

int shoot(const QString &out, const QString &simProgram)
{
    QTemporaryDir folder;
    const QString link = QDir(folder.path()).filePath(QStringLiteral("module"));
    // The first read's reply is dropped, so that a request stays outstanding; every later
    // one, and the address query, is answered at once.
    QStringList args{QStringLiteral("--baud"), QStringLiteral("19200"),
                     QStringLiteral("--seed"), QStringLiteral("1"), QStringLiteral("--drop"), QStringLiteral("1"),
                     QStringLiteral("--bad-replies"), QStringLiteral("1")};
    for (const char *pin : kPins)
        args << QStringLiteral("--value") << QString::fromLatin1(pin);
    test::SimLaunch launch = test::SimLaunch::of(args, link);
    launch.program = simProgram;
    test::SimProcess sim;
    if (!sim.start(launch)) {
        std::fprintf(stderr, "orvane-shots: the simulated module did not start (%s)\n", qPrintable(simProgram));
        return 1;
    }

    const QString settings = QDir(folder.path()).filePath(QStringLiteral("comm.set"));
    saveCom4Settings(settings, 19200);
    PortMap ports;
    ports.map(4, link);
    WindowController window(std::make_unique<SerialCommControl>(ports), settings);
    window.load();
    window.show();
    FrmMain &ui = window.ui();
    // The module's receive events: each one the window has handled.
    const test::SignalCount events(&window.comm(), &CommControl::OnComm);
    QImage picture;
    int failed = 0;
    const auto take = [&](const char *name, const std::function<bool()> &state) {
        if (waitUntilShown(ui, state, picture))
            failed += !save(picture, out, name);
        else {
            std::fprintf(stderr, "orvane-shots: %s: the state did not come or did not settle\n", name);
            ++failed;
        }
    };

    take("1-startup.png", [&] { return ui.windowHandle() && ui.windowHandle()->isExposed(); });

    ui.comDoOnce->click();
    take("2-request.png", [&] {
        return ui.frontLamp() == ui.ImgYellow && valuesRed(ui) && ui.txtState->toPlainText().isEmpty();
    });

    const int before = events.count();
    ui.comDoOnce->click();
    take("3-reply.png", [&] { return events.count() > before && ui.frontLamp() == ui.imgConnected && valuesBlack(ui); });

    const int beforeQuery = events.count();
    ui.cmdReadAdd->click();
    take("4-address.png", [&] {
        return events.count() > beforeQuery && ui.frontLamp() == ui.imgConnected && valuesRed(ui)
            && !ui.txtState->toPlainText().isEmpty();
    });

    sim.stop();
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QString out;
    QString simProgram = QStringLiteral(ORVANE_BENCH_SIM);
    bool understood = true;
    for (int i = 1; i < argc && understood; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == u"--sim" && i + 1 < argc)
            simProgram = QString::fromLocal8Bit(argv[++i]);
        else if (out.isEmpty() && !a.startsWith(u'-'))
            out = a;
        else
            understood = false;
    }
    if (!understood || out.isEmpty()) {
        std::fputs("Usage: orvane-shots FOLDER [--sim PATH]\n", stderr);
        return 2;
    }
    QDir().mkpath(out);
    XvfbServer server;
    if (const QString error = server.start(); !error.isEmpty()) {
        std::fprintf(stderr, "orvane-shots: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // A text cursor that blinks would make two pictures of one state differ.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    return shoot(out, simProgram);
}
