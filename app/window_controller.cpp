#include "app/window_controller.h"

#include "app/bus_windows.h"
#include "app/message_sink.h"
#include "app/startup.h"
#include "app/window_listening.h"
#include "modbus/address_query.h"
#include "modbus/read_request.h"
#include "modbus/reply_handler.h"
#include "serial/line_settings.h"
#include "polling/poll_timer.h"
#include "polling/polling.h"
#include "recording/recorder.h"
#include "serial/comm_control.h"
#include "serial/open_failure.h"
#include "serial/port_catalog.h"
#include "serial/port_selection.h"
#include "trend/trend_window.h"
#include "ui/frm_main.h"
#include "ui/list_combo.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>

namespace orvane {

namespace {

QString askForRecordFile(QWidget *parent, const QString &suggested)
{
    QFileDialog dialog(parent, WindowController::tr("开始记录（选择已有的记录文件时，在其末尾追加）"), suggested,
                       WindowController::tr("CSV 文件 (*.csv);;所有文件 (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A record of ours is appended to, never overwritten: there is nothing to confirm.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

} // namespace

WindowController::WindowController(std::unique_ptr<CommControl> comm, SettingsPlace settings, MessageSink *messages)
    : m_ui(std::make_unique<FrmMain>())
    , m_client(std::make_unique<ExchangeClient>(std::move(comm)))
    , m_timer(std::make_unique<PollTimer>())
    , m_messages(messages)
{
    if (!m_messages) {
        m_ownMessages = std::make_unique<DialogMessageSink>(m_ui.get());
        m_messages = m_ownMessages.get();
    }
    m_context = std::make_unique<WindowContext>(*m_ui, m_state, *m_client, *m_timer, *m_messages, std::move(settings), *this);
    m_recorder = std::make_unique<Recorder>(readings());
    // A row is written from inside a handler of the exchange: the box waits until that handler
    // has returned, so that no event reaches a handler that is still running.
    connect(m_recorder.get(), &Recorder::problem, this, &WindowController::tellProblem, Qt::QueuedConnection);
    // A window of its own beside the main one; without a sink given it shows its boxes over itself.
    m_trend = std::make_unique<TrendWindow>();
    m_trend->setMessageTitle(FrmMain::caption());
    m_trend->setWindowIcon(m_ui->windowIcon());
    m_trend->collectFrom(readings());
    if (!m_ownMessages)
        connect(m_trend.get(), &TrendWindow::problem, this, &WindowController::tellProblem);
    m_bus = std::make_unique<BusWindows>(*m_context);
    connect(m_ui->actFindModules, &QAction::triggered, m_bus.get(), &BusWindows::showScan);
    connect(m_ui->actOverview, &QAction::triggered, m_bus.get(), [this] { m_bus->showOverview(); });
    m_listening = std::make_unique<WindowListening>(*m_context, *m_bus);
    connect(m_ui->actListen, &QAction::triggered, m_listening.get(), [this](bool on) {
        if (!m_listening->setListening(on))
            m_ui->actListen->setChecked(false);
    });
    connect(m_listening.get(), &WindowListening::listeningChanged, this, [this](bool on) {
        m_ui->actListen->setChecked(on);
        updateCaption();
    });
    chooseRecordFile = [this](const QString &suggested) { return askForRecordFile(m_ui.get(), suggested); };
    connectEvents();
    connectRecording();
    connect(m_ui->actChinese, &QAction::triggered, this, [this] { chooseLanguage(Language::Chinese); });
    connect(m_ui->actEnglish, &QAction::triggered, this, [this] { chooseLanguage(Language::English); });
    m_ui->installEventFilter(this);
}

WindowController::~WindowController()
{
    shutDown();
}

void WindowController::tellProblem(const QString &message)
{
    m_messages->show(message, FrmMain::caption(), MessageSink::Icon::Exclamation);
}

void WindowController::shutDown()
{
    m_timer->setEnabled(false);
    m_listening->setListening(false);
    m_bus->shutDown();
    // The record first: a request still waiting is written as one that got no reply, and the
    // file is on disk before the program ends.
    m_recorder->finish();
    // Closing the main window ends the program: the trend window goes with it.
    m_trend->close();
    // The port goes before the window whose handlers its events would reach.
    m_client->disconnect(this);
    m_client->cancel(this);
    comm().setPortOpen(false);
}

bool WindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui.get() && event->type() == QEvent::Close && event->isAccepted())
        shutDown();
    return QObject::eventFilter(watched, event);
}

void WindowController::connectEvents()
{
    WindowContext &w = *m_context;
    // activated comes for every choice of an entry, also the one already selected, as when
    // a user reopens a port after replugging the adapter.
    connect(m_ui->Combo1, &QComboBox::activated, this, [this, &w] {
        combo1Click(w.portSelection);
        updateRateTip();
    });
    connect(m_ui->cmdCom, &QPushButton::clicked, this, [this, &w] {
        cmdComClick(w.portSelection);
        updateRateTip();
    });
    connect(&comm(), &CommControl::openStateChanged, this, &WindowController::onOpenStateChanged);
    connect(m_ui->comDoOnce, &QPushButton::clicked, this, [&w] { comDoOnceClick(w.exchange); });
    connect(m_ui->cmdReadAdd, &QPushButton::clicked, this, [&w] { cmdReadAddClick(w.exchange); });
    connect(m_ui->cmdOneM, &QPushButton::clicked, this, [&w] { cmdOneMClick(w.polling); });
    connect(m_ui->cmdStopOnce, &QPushButton::clicked, this, [&w] { cmdStopOnceClick(w.polling); });
    connect(m_timer.get(), &PollTimer::Timer, this, [&w] { timer2Tick(w.polling); });
    // The replies to the window's own requests come back to msComm1OnComm with them; this
    // brings the line's other events there.
    listenToLine(w.exchange, this);
}

void WindowController::onOpenStateChanged()
{
    updateRateTip();
    if (comm().lineState() != ByteLine::State::Lost) {
        // Back, or closed: what the notice said no longer holds.
        if (m_lossTold)
            m_messages->closeNotice();
        m_lossTold = false;
        return;
    }
    if (m_lossTold)
        return;
    m_lossTold = true;
    // A box that needs no answer, so that polling and the record go on while it is on screen;
    // it goes by itself once the connection is back.
    QString text;
    if (comm().lineLoss())
        text = tr("连接断开：%1\n正在自动重新连接，连接恢复后继续通讯").arg(comm().networkAddress());
    else if (const std::optional<OpenFailure> failure = comm().openFailure())
        text = tr("无法连接：%1\n正在自动重新连接，连接成功后开始通讯").arg(openFailureText(*failure));
    m_messages->showNotice(text, FrmMain::caption(), MessageSink::Icon::Exclamation);
}

void WindowController::updateRateTip()
{
    const QString address = comm().networkAddress();
    m_ui->Combo2->setToolTip(address.isEmpty() ? QString()
                                               : tr("%1：波特率在网络连接上不起作用，网关的串口一侧有它自己的设置").arg(address));
}

void WindowController::connectRecording()
{
    connect(m_ui->actStartRecording, &QAction::triggered, this, &WindowController::startRecordingFromMenu);
    connect(m_ui->actStopRecording, &QAction::triggered, m_recorder.get(), &Recorder::stop);
    connect(m_ui->actTrend, &QAction::triggered, this, &WindowController::showTrend);
    connect(m_recorder.get(), &Recorder::recordingChanged, this, [this](const QString &path) {
        const bool recording = !path.isEmpty();
        m_recordNote = recording ? tr("[记录: %1]").arg(QFileInfo(path).fileName()) : QString();
        updateCaption();
        m_ui->actStartRecording->setEnabled(!recording);
        m_ui->actStopRecording->setEnabled(recording);
    });
}

void WindowController::updateCaption()
{
    QStringList notes{m_listening->captionNote(), m_recordNote};
    notes.removeAll(QString());
    m_ui->setCaptionNote(notes.join(u' '));
}

void WindowController::startRecordingFromMenu()
{
    // A new account may have no documents folder yet; a name in a missing folder cannot be saved.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(QDateTime::currentDateTime().toString(QStringLiteral("'orvane-'yyyyMMdd-HHmmss'.csv'")));
    const QString path = chooseRecordFile(suggested);
    if (!path.isEmpty())
        m_recorder->start(path);
}

void WindowController::showTrend()
{
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}

void WindowController::keepLanguageIn(const QString &file, Language running)
{
    m_languageFile = file;
    m_language = running;
    (running == Language::English ? m_ui->actEnglish : m_ui->actChinese)->setChecked(true);
}

// Every window builds its texts once, the main window's at the places that its layout fixes:
// the new language comes with the next start rather than over a window half redone.
void WindowController::chooseLanguage(Language language)
{
    QString error;
    if (!writeLanguageFile(m_languageFile, language, &error)) {
        (m_language == Language::English ? m_ui->actEnglish : m_ui->actChinese)->setChecked(true);
        m_messages->show(tr("语言设置保存失败 / The language could not be kept\n%1").arg(QDir::toNativeSeparators(error)),
                         FrmMain::caption(), MessageSink::Icon::Exclamation);
        return;
    }
    if (language == m_language)
        return;
    m_messages->show(language == Language::English
                         ? tr("下次启动时界面为英文。\nThe window will be in English from the next start.")
                         : tr("下次启动时界面为中文。\nThe window will be in Chinese from the next start."),
                     FrmMain::caption(), MessageSink::Icon::None);
}

void WindowController::load() { formLoad(*m_context); }

void WindowController::usePortCatalog(PortCatalog &catalog)
{
    if (!m_catalog)
        connect(m_ui->Combo1, &ListCombo::popupAboutToShow, this, &WindowController::refreshPorts);
    m_catalog = &catalog;
    refreshPorts();
}

void WindowController::refreshPorts()
{
    if (!m_catalog)
        return;
    const PortTable table = m_catalog->refresh();
    comm().setPortMap(table.map());
    for (int i = 0; i < m_ui->Combo1->count() && i < kPortEntries; ++i)
        m_ui->Combo1->setItemData(i, table.entries[std::size_t(i)].describe(i + 1), Qt::ToolTipRole);
}

void WindowController::show()
{
    m_ui->centreOnScreen();
    m_ui->show();
}

} // namespace orvane
