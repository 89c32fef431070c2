#pragma once

#include "app/translations.h"
#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/exchange_client.h"
#include "modbus/readings.h"

#include <QObject>

#include <functional>
#include <memory>

namespace orvane {

class BusWindows;
class CommControl;
class FrmMain;
class MessageSink;
class PollTimer;
class Recorder;
class PortCatalog;
class TrendWindow;
class WindowListening;

// What drives the main window: the window itself (FrmMain), everything its handlers share, and
// every event wired to its handler. Tests build it with their own serial control and message
// recorder.
class WindowController : public QObject
{
    Q_OBJECT
public:
    // messages may be null: the window then shows real modal boxes.
    WindowController(std::unique_ptr<CommControl> comm, SettingsPlace settings, MessageSink *messages = nullptr);
    ~WindowController() override;

    // The load event: start-up, before the window is first shown.
    void load();
    // Centres the window and shows it.
    void show();
    // The port list's entries stand for what the catalog finds, looked up now and again each
    // time the list is opened: the serial control opens those devices, and each entry's
    // tooltip names its own. The catalog must outlive the window.
    void usePortCatalog(PortCatalog &catalog);
    void refreshPorts();

    // Everything that ends with the window, whether the user closed it or a signal ended the
    // tool (endTool()): polling stops, the record is written to the end and synced, and the
    // port is closed, its lock file with it. Runs when the window is closed, and at the latest
    // when it is destroyed.
    void shutDown();

    FrmMain &ui() { return *m_ui; }
    WindowState &state() { return m_state; }
    CommControl &comm() { return m_client->line(); }
    ExchangeClient &client() { return *m_client; }
    PollTimer &timer() { return *m_timer; }
    WindowContext &context() { return *m_context; }
    // One Reading a register read request on the line, whoever sent it.
    ReadingFeed &readings() { return m_client->readings(); }
    // The record of the readings in a CSV file.
    Recorder &recorder() { return *m_recorder; }
    // "趋势图": made with the window and collecting from the start, shown on request.
    TrendWindow &trend() { return *m_trend; }
    void showTrend();
    // "查找模块" and "模块总览".
    BusWindows &bus() { return *m_bus; }
    // "监听": the line heard, never written to.
    WindowListening &listening() { return *m_listening; }

    // "语言 / Language": the window runs in `running`; a choice from the menu is kept in `file`
    // and takes effect at the next start, which the user is told in both languages.
    void keepLanguageIn(const QString &file, Language running);

    // Asks the user for the file to record into, suggesting one; empty when the user cancels.
    // A save dialog that appends to a record of ours; tests put their own chooser here.
    std::function<QString(const QString &suggested)> chooseRecordFile;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectEvents();
    void connectRecording();
    void startRecordingFromMenu();
    // A failed record or trend file, told in a box with the application's title.
    void tellProblem(const QString &message);
    // A network entry's connection: the rate list says that its rate means nothing there, and
    // a connection that broke or could not be made is told once, in a box that goes by itself
    // once the connection is back.
    void onOpenStateChanged();
    void updateRateTip();
    // The caption with what it notes: listening, the record.
    void updateCaption();
    void chooseLanguage(Language language);

    std::unique_ptr<FrmMain> m_ui;
    WindowState m_state;
    std::unique_ptr<ExchangeClient> m_client;
    std::unique_ptr<PollTimer> m_timer;
    std::unique_ptr<MessageSink> m_ownMessages;
    MessageSink *m_messages = nullptr;
    std::unique_ptr<WindowContext> m_context;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<TrendWindow> m_trend;
    std::unique_ptr<BusWindows> m_bus;
    std::unique_ptr<WindowListening> m_listening;
    QString m_recordNote;
    PortCatalog *m_catalog = nullptr;
    bool m_lossTold = false;     // since the connection last stood
    QString m_languageFile = languageFile();
    Language m_language = Language::Chinese;  // the language this run shows
};

} // namespace orvane
