// The reply handler of the real window, headless, on whatever the line delivers, with any
// expected reply kind and length and any start-address text in the box.
//
// Input layout (little-endian):
//   0-1  ReplyMode (int16)          2-3  ReplyLength (int16)
//   4    event: below 0xF0 a receive event, else one of kOtherEvents
//   5    bit 0: Input yields no array at all; bit 1: EventCount starts just below its
//        largest value, else at bits 2-7
//   6-7  the device address and function code of the window's request on the line (an address
//        query when ReplyMode is 5, else a register read of (ReplyLength - 5) / 2 registers,
//        kept to a byte)
//   then the start-address text (UTF-8) up to a '\n', then the received bytes.

#include "app/window_controller.h"
#include "app/window_context.h"
#include "app/window_state.h"
#include "fuzz_check.h"
#include "modbus/exchange_client.h"
#include "protocol/checks.h"
#include "protocol/numeric.h"
#include "modbus/reply_handler.h"
#include "serial/comm_control.h"
#include "support/recording_sink.h"
#include "ui/frm_main.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace orvane;

namespace {

// The serial port control reduced to what a handler can observe: it hands out the bytes and
// the event code of the input, and counts whatever the handler asks of it.
class FuzzComm final : public CommControl
{
public:
    bool setCommPort(std::int16_t port) override { m_port = port; return touched(); }
    std::optional<std::int16_t> commPort() const override { return m_port; }
    bool setSettings(const QString &settings) override { m_settings = settings; return touched(); }
    QString settings() const override { return m_settings; }
    std::optional<bool> portOpen() const override { return m_open; }
    bool setPortOpen(bool open) override { m_open = open; return touched(); }
    bool setInputMode(int mode) override { m_inputMode = mode; return touched(); }
    int inputMode() const override { return m_inputMode; }
    bool setInputLen(int len) override { m_inputLen = len; return touched(); }
    int inputLen() const override { return m_inputLen; }
    bool setInBufferCount(int count) override
    {
        if (count == 0) {
            waiting.reset();
            ++bufferEmptied;
        }
        return true;
    }
    std::optional<int> inBufferCount() const override { return waiting ? int(waiting->size()) : 0; }
    bool setOutBufferCount(int) override { return touched(); }
    bool setRThreshold(int n) override { m_rThreshold = n; return touched(); }
    int rThreshold() const override { return m_rThreshold; }
    bool setSThreshold(int) override { return touched(); }
    bool output(const QByteArray &) override { return touched(); }
    std::optional<QByteArray> input() override
    {
        ++inputReads;
        std::optional<QByteArray> out = std::move(waiting);
        waiting.reset();
        return out;
    }
    std::optional<int> commEvent() const override { return event; }

    void deliver(std::optional<int> code, std::optional<QByteArray> bytes)
    {
        event = code;
        waiting = std::move(bytes);
        settingsChanged = inputReads = bufferEmptied = 0;
        Q_EMIT OnComm();
    }

    std::optional<int> event;
    std::optional<QByteArray> waiting;
    int settingsChanged = 0;
    int inputReads = 0;
    int bufferEmptied = 0;

private:
    bool touched() { ++settingsChanged; return true; }

    std::int16_t m_port = 0;
    QString m_settings;
    bool m_open = false;
    int m_inputMode = 0;
    int m_inputLen = 0;
    int m_rThreshold = 0;
};

// Line-state changes and errors, a code no control raises, and an event that cannot be read.
constexpr std::array<std::optional<int>, 10> kOtherEvents{
    std::nullopt, CommEvents::Send, CommEvents::Break, CommEvents::Frame, CommEvents::Overrun,
    CommEvents::RxParity, CommEvents::DeviceLost, 0, -2, 3,
};

// One window for the whole run, built as the program builds it and started from a comm.set
// that opens the (fake) port.
struct Harness
{
    int argc = 1;
    char name[16] = "fuzz";
    char *argv[2] = {name, nullptr};
    QApplication app{argc, argv};
    test::RecordingSink sink;
    FuzzComm *comm = nullptr;
    std::unique_ptr<WindowController> window;
};

Harness *h = nullptr;

struct Snapshot
{
    WindowState state;
    std::array<QString, 8> texts;
    std::array<QColor, 8> colours;
    QString trace;
    QString stationId;
    QLabel *lamp = nullptr;
};

Snapshot take(WindowController &w)
{
    Snapshot s{w.state(), {}, {}, w.ui().txtState->toPlainText(), w.ui().txtStationID->text(), w.ui().frontLamp()};
    for (std::size_t i = 0; i < 8; ++i) {
        s.texts[i] = w.ui().txtValue[i]->text();
        s.colours[i] = FrmMain::textColor(w.ui().txtValue[i]);
    }
    return s;
}

bool sameState(const WindowState &a, const WindowState &b)
{
    return a.CommNum == b.CommNum && a.CommRate == b.CommRate && a.HiByte == b.HiByte && a.LoByte == b.LoByte
        && a.PortReady == b.PortReady && a.CmdText == b.CmdText && a.ReplyMode == b.ReplyMode
        && a.ReplyLength == b.ReplyLength;
}

QString expectedTrace(const QByteArray &bytes)
{
    QString out;
    for (char b : bytes)
        out += QString::asprintf(" %02X", unsigned(std::uint8_t(b)));
    return out;
}

// "#0.00" as the user's locale writes it.
QString hundredths(int raw)
{
    const int value = raw > 20000 ? raw - 65536 : raw;
    QString text = QString::asprintf("%.2f", value / 100.0);
    return text.replace(u'.', QLocale().decimalPoint());
}

bool looksLikeValue(const QString &text)
{
    if (text == u"0")
        return true;
    const QString point = QLocale().decimalPoint();
    const qsizetype at = text.indexOf(point);
    if (at < 1 || text.size() - at - point.size() != 2)
        return false;
    const QString digits = text.left(at).remove(0, text.startsWith(u'-') ? 1 : 0) + text.mid(at + point.size());
    return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
}

std::int16_t int16At(const std::uint8_t *p) { return std::int16_t(p[0] | p[1] << 8); }

void checkRegisterRead(const Snapshot &before, const Snapshot &after, const QByteArray &bytes,
                       const QString &startText, std::int16_t replyLength)
{
    const QColor black(0, 0, 0);
    // The box of the first register, from the start-address text as the box holds it.
    const std::optional<double> start = protocol::roundedDown(startText.toStdString());
    double first = 0;
    if (start && *start != 0)
        first = (*start - 1) * 2 > 23 ? 0 : (*start - 1) * 2;

    const long long registers = replyLength >= 6 ? (replyLength - 6) / 2 + 1 : 0;
    long long faults = 0;
    long long missing = 0;
    for (long long k = 0; k < registers; ++k) {
        const long long p = 3 + 2 * k;
        if (p + 1 >= bytes.size()) {
            missing = registers - k;
            break;
        }
        if (std::uint8_t(bytes[p]) == 0xFF && std::uint8_t(bytes[p + 1]) == 0xFF)
            ++faults;
    }

    for (int box = 0; box < 8; ++box) {
        const double k = box - first;  // the register that lands in this box, if any
        const QString &text = after.texts[std::size_t(box)];
        const bool unchanged = text == before.texts[std::size_t(box)]
            && after.colours[std::size_t(box)] == before.colours[std::size_t(box)];
        if (k < 0 || k >= double(registers)) {
            FUZZ_CHECK(unchanged);
            continue;
        }
        const long long p = 3 + 2 * static_cast<long long>(k);
        if (p + 1 < bytes.size()) {
            const int raw = std::uint8_t(bytes[p]) * 256 + std::uint8_t(bytes[p + 1]);
            FUZZ_CHECK(text == (raw == 0xFFFF ? QStringLiteral("0") : hundredths(raw)));
            FUZZ_CHECK(after.colours[std::size_t(box)] == black);
        } else {
            // A register the reply never delivered: left alone, or shown as a value in black.
            FUZZ_CHECK(unchanged || (looksLikeValue(text) && after.colours[std::size_t(box)] == black));
        }
    }

    const long long low = std::min<long long>(std::numeric_limits<std::int32_t>::max(), before.state.EventCount + 1LL + faults);
    const long long high = std::min<long long>(std::numeric_limits<std::int32_t>::max(), low + missing);
    FUZZ_CHECK(after.state.EventCount >= low && after.state.EventCount <= high);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    h = new Harness;
    QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    const QString settings = folder.filePath(QStringLiteral("comm.set"));
    QFile file(settings);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write("4,19200\r\n") == 9);
    file.close();

    auto comm = std::make_unique<FuzzComm>();
    h->comm = comm.get();
    h->window = std::make_unique<WindowController>(std::move(comm), settings, &h->sink);
    h->window->load();
    FUZZ_CHECK(h->window->state().PortReady == kTrue);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::array<std::uint8_t, 8> head{};
    std::memcpy(head.data(), data, std::min(size, head.size()));
    const std::uint8_t *rest = data + std::min(size, head.size());
    const std::uint8_t *end = data + size;
    const std::uint8_t *newline = std::find(rest, end, std::uint8_t('\n'));
    const QString startText = QString::fromUtf8(reinterpret_cast<const char *>(rest), newline - rest);
    const QByteArray received = newline == end
        ? QByteArray()
        : QByteArray(reinterpret_cast<const char *>(newline + 1), end - newline - 1);

    const std::optional<int> event = head[4] < 0xF0 ? std::optional(CommEvents::Receive) : kOtherEvents[head[4] % kOtherEvents.size()];
    const bool noArray = head[5] & 1;

    // What a request would have left behind, the same for every input: the window's request on
    // the line, and the state, which may disagree with it.
    WindowController &w = *h->window;
    FrmMain &ui = w.ui();
    const std::int16_t replyMode = int16At(&head[0]);
    const std::int16_t replyLength = int16At(&head[2]);
    const std::uint8_t registers = std::uint8_t(std::clamp((replyLength - 5) / 2, 0, 255));
    ExchangeRequest request = replyMode == 5 ? ExchangeRequest::addressQuery()
                                             : ExchangeRequest::readFrame({head[6], head[7], 0, 0, 0, registers, 0, 0});
    sendForWindow(w.context().exchange, request);
    w.state().ReplyMode = replyMode;
    w.state().ReplyLength = replyLength;
    w.state().EventCount = head[5] & 2 ? std::numeric_limits<std::int32_t>::max() - (head[5] >> 2 & 3) : head[5] >> 2;
    ui.lblErrCounter->setText(QString::number(w.state().EventCount));
    ui.txtStartID->setText(startText);
    ui.txtStationID->setText(QStringLiteral("station"));
    ui.txtState->setPlainText(QStringLiteral("earlier trace"));
    for (std::size_t i = 0; i < 8; ++i) {
        ui.txtValue[i]->setText(QStringLiteral("box %1").arg(i));
        FrmMain::setTextColor(ui.txtValue[i], QColor(255, 0, 0));
    }
    ui.bringToFront(ui.ImgYellow);
    const QString startAsShown = ui.txtStartID->text();

    const Snapshot before = take(w);
    h->comm->deliver(event, noArray ? std::nullopt : std::optional(received));
    // Back in the event loop, as after every real event: repaints and layout requests that the
    // handler posted are delivered and freed within this input.
    QApplication::processEvents();
    const Snapshot after = take(w);

    // Every event counts, unless the counter is at its end; nothing else of the state moves,
    // and the handler neither sends nor changes the control's settings.
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    FUZZ_CHECK(after.state.EventCount >= before.state.EventCount);
    FUZZ_CHECK(after.state.EventCount > before.state.EventCount || before.state.EventCount == top);
    FUZZ_CHECK(ui.lblErrCounter->text() == QString::number(after.state.EventCount));
    FUZZ_CHECK(sameState(before.state, after.state));
    FUZZ_CHECK(h->comm->settingsChanged == 0);
    FUZZ_CHECK(h->sink.boxes.isEmpty());

    if (event != CommEvents::Receive) {
        FUZZ_CHECK(after.state.EventCount == std::min<long long>(top, before.state.EventCount + 1LL));
        FUZZ_CHECK(h->comm->inputReads == 0);
        FUZZ_CHECK(after.trace == before.trace && after.stationId == before.stationId && after.lamp == before.lamp);
        FUZZ_CHECK(after.texts == before.texts && after.colours == before.colours);
        return 0;
    }

    FUZZ_CHECK(h->comm->inputReads == 1);
    FUZZ_CHECK(h->comm->bufferEmptied >= 1);
    if (!noArray)
        FUZZ_CHECK(after.trace == expectedTrace(received));

    // A reply that fails its checks is traced and counted, and changes nothing else: no box,
    // not the lamp, not the address box; its reason is the trace's tooltip.
    const QByteArray bytes = noArray ? QByteArray() : received;
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    protocol::ReplyCheck check;
    if (before.state.ReplyMode == 1)
        check = protocol::checkReadReply(head[6], head[7], registers, span);
    else if (before.state.ReplyMode == 5 && !bytes.isEmpty())
        check = protocol::checkAddressReply(span);
    FUZZ_CHECK(ui.txtState->toolTip() == statusText(replyStatus(check)));
    FUZZ_CHECK(after.lamp == (check.ok() ? ui.imgConnected : before.lamp));

    if (before.state.ReplyMode == 1 && check.ok()) {
        // A good reply has every byte its length announces, and its registers are shown.
        FUZZ_CHECK(bytes.size() >= 2 * std::size_t(registers) + 5);
        FUZZ_CHECK(after.stationId == before.stationId);
        checkRegisterRead(before, after, bytes, startAsShown, before.state.ReplyLength);
        return 0;
    }
    FUZZ_CHECK(after.state.EventCount == std::min<long long>(top, before.state.EventCount + 1LL));
    FUZZ_CHECK(after.texts == before.texts && after.colours == before.colours);
    if (before.state.ReplyMode == 5 && check.ok() && !bytes.isEmpty())
        FUZZ_CHECK(after.stationId == QString::number(std::uint8_t(bytes[0])));
    else
        FUZZ_CHECK(after.stationId == before.stationId);
    return 0;
}
