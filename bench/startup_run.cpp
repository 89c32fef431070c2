#include "bench/startup_run.h"

#include "bench/probed_sim.h"
#include "bench/xvfb_server.h"
#include "support/clocks.h"

#include <QDir>
#include <QProcess>

#include <climits>
#include <cstdlib>
#include <cstring>

#ifdef ORVANE_BENCH_XCB
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#endif

namespace orvane::bench {

#ifndef ORVANE_BENCH_XCB

StartupRun runStartups(const Programs &, int, int, const QString &)
{
    return {QStringLiteral("built without xcb and xcb-damage (libxcb1-dev, libxcb-damage0-dev)"), {}};
}

#else

using test::nowNs;

namespace {

// The poll interval the window starts with: --poll's first request comes one interval
// after start-up.
constexpr std::int64_t kFirstTickNs = 1000'000'000;
// Long enough after the window is up for the first reply to be drawn.
constexpr std::int64_t kWatchAfterMapNs = kFirstTickNs + 700'000'000;
constexpr std::int64_t kGiveUpNs = 10'000'000'000;

struct Display
{
    XvfbServer xvfb;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t damageEvent = 0;
    xcb_atom_t protocols = 0;
    xcb_atom_t deleteWindow = 0;
    QString name;

    ~Display()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    xcb_atom_t atom(const char *text)
    {
        const auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(text)), text);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }

    QString open()
    {
        if (const QString error = xvfb.start(); !error.isEmpty())
            return error;
        name = xvfb.display();
        connection = xcb_connect(name.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(connection))
            return QStringLiteral("cannot connect to Xvfb at ") + name;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &xcb_damage_id);
        if (!damage || !damage->present)
            return QStringLiteral("Xvfb has no DAMAGE extension");
        damageEvent = std::uint8_t(damage->first_event + XCB_DAMAGE_NOTIFY);
        std::free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        protocols = atom("WM_PROTOCOLS");
        deleteWindow = atom("WM_DELETE_WINDOW");
        xcb_flush(connection);
        return {};
    }

    // What a window manager's close button sends: the tool closes as a user would close it.
    void close(xcb_window_t window)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols;
        message.data.data32[0] = deleteWindow;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(connection);
    }
};

// Watches one start: damage on every window the tool creates, the map of its top-level
// window, and every picture drawn into that one.
struct Watch
{
    Start start;
    xcb_window_t window = 0;
    std::vector<std::int64_t> drawn;  // on the mapped window, after the map

    void take(Display &display, xcb_generic_event_t *event)
    {
        const std::int64_t now = nowNs();
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_create_notify_event_t *>(event);
            const xcb_damage_damage_t damage = xcb_generate_id(display.connection);
            xcb_damage_create(display.connection, damage, e->window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
            xcb_flush(display.connection);
        } else if (type == XCB_MAP_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (!window && !e->override_redirect) {
                window = e->window;
                start.mappedNs = now;
            }
        } else if (type == display.damageEvent) {
            const auto *e = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            if (window && e->drawable == window)
                drawn.push_back(now);
        }
    }
};

// How each start is made: the same program, line and settings file, shown on the display.
struct Launch
{
    QString tool;
    QString line;
    QString settings;
    QString log;
    int rate = 0;
    QProcessEnvironment env;
};

// One start, watched from the launch until its first reply has had time to be drawn, then
// closed as a user would close it.
Watch watchStart(Display &display, const Launch &launch)
{
    // Every start finds the settings as a user saved them, whatever the last one left.
    saveCom4Settings(launch.settings, launch.rate);

    Watch watch;
    QProcess tool;
    tool.setProcessEnvironment(launch.env);
    tool.setStandardOutputFile(launch.log, QIODevice::Append);
    tool.setStandardErrorFile(launch.log, QIODevice::Append);
    watch.start.launchedNs = nowNs();
    tool.start(launch.tool, {QStringLiteral("--port"), QStringLiteral("COM4=") + launch.line,
                             QStringLiteral("--settings"), launch.settings, QStringLiteral("--poll")});
    const int fd = xcb_get_file_descriptor(display.connection);
    for (;;) {
        const std::int64_t now = nowNs();
        const std::int64_t until = watch.start.mappedNs ? watch.start.mappedNs + kWatchAfterMapNs
                                                        : watch.start.launchedNs + kGiveUpNs;
        if (now >= until || xcb_connection_has_error(display.connection))
            break;
        while (xcb_generic_event_t *event = xcb_poll_for_event(display.connection)) {
            watch.take(display, event);
            std::free(event);
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, int(std::max<std::int64_t>(1, (until - now) / 1'000'000)));
    }
    if (watch.window)
        display.close(watch.window);
    if (!tool.waitForFinished(5000)) {
        tool.kill();
        tool.waitForFinished(2000);
    }
    // Events of the closing window are of no interest.
    while (xcb_generic_event_t *event = xcb_poll_for_event(display.connection))
        std::free(event);
    return watch;
}

// The first picture at or after a moment; 0: none.
std::int64_t firstDrawnFrom(const std::vector<std::int64_t> &drawn, std::int64_t from)
{
    for (std::int64_t t : drawn)
        if (t >= from)
            return t;
    return 0;
}

// The start's moments on the line, from the probe's records up to the next launch, and the
// pictures that followed its map and its first reply.
Start startOf(const Watch &w, const std::vector<ProbeRecord> &records, std::int64_t nextLaunchNs)
{
    Start start = w.start;
    start.drawnNs = firstDrawnFrom(w.drawn, start.mappedNs);
    const std::vector<Exchange> seen = exchanges(between(records, start.launchedNs, nextLaunchNs));
    if (!seen.empty() && seen.front().lastReplyByteNs) {
        start.firstRequestNs = seen.front().requestNs;
        start.replyLastByteNs = seen.front().lastReplyByteNs;
        start.valuesDrawnNs = firstDrawnFrom(w.drawn, start.replyLastByteNs);
    }
    return start;
}

} // namespace

StartupRun runStartups(const Programs &programs, int rate, int starts, const QString &folder)
{
    StartupRun run;
    Display display;
    run.error = display.open();
    if (!run.error.isEmpty())
        return run;
    // Start-up puts 1 into the device-address box.
    ProbedSim sim(programs, folder, rate, 1);
    if (!sim.isReady()) {
        run.error = QStringLiteral("the simulated module did not start");
        return run;
    }
    Launch launch{programs.tool, sim.link(), QDir(folder).filePath(QStringLiteral("startup.set")),
                  QDir(folder).filePath(QStringLiteral("tool.log")), rate, QProcessEnvironment::systemEnvironment()};
    launch.env.insert(QStringLiteral("DISPLAY"), display.name);
    launch.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    std::vector<Watch> watches;
    for (int i = 0; i < starts; ++i)
        watches.push_back(watchStart(display, launch));

    const std::vector<ProbeRecord> records = sim.stop();
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const std::int64_t end = i + 1 < watches.size() ? watches[i + 1].start.launchedNs : INT64_MAX;
        run.starts.push_back(startOf(watches[i], records, end));
    }
    return run;
}

#endif

} // namespace orvane::bench
