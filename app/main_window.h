#pragma once

#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/readings.h"

#include <QObject>

#include <functional>
#include <memory>

namespace orvane {

class CommControl;
class FrmMain;
class MessageSink;
class PollTimer;
class PortMap;
class Recorder;

// One window of the tool with everything its handlers share, and every event wired to its
// handler. Tests build it with their own serial control and message recorder.
class ToolWindow : public QObject
{
    Q_OBJECT
public:
    // messages may be null: the window then shows real modal boxes.
    ToolWindow(std::unique_ptr<CommControl> comm, QString settingsPath, MessageSink *messages = nullptr);
    ~ToolWindow() override;

    // The load event: start-up, before the window is first shown.
    void load();
    // Centres the window and shows it.
    void show();
    // Each entry of the port list tells in its tooltip which device it stands for.
    void describePorts(const PortMap &ports);

    FrmMain &ui() { return *m_ui; }
    WindowState &state() { return m_state; }
    CommControl &comm() { return *m_comm; }
    PollTimer &timer() { return *m_timer; }
    WindowContext &context() { return *m_context; }
    // One Reading a register read request, as the handlers made it.
    ReadingFeed &readings() { return m_readings; }
    // The record of the readings in a CSV file.
    Recorder &recorder() { return *m_recorder; }

    // Asks the user for the file to record into, suggesting one; empty when the user cancels.
    // A save dialog that appends to a record of ours; tests put their own chooser here.
    std::function<QString(const QString &suggested)> chooseRecordFile;

private:
    void connectEvents();
    void connectRecording();
    void startRecordingFromMenu();

    std::unique_ptr<FrmMain> m_ui;
    WindowState m_state;
    std::unique_ptr<CommControl> m_comm;
    std::unique_ptr<PollTimer> m_timer;
    std::unique_ptr<MessageSink> m_ownMessages;
    ReadingFeed m_readings;
    std::unique_ptr<WindowContext> m_context;
    std::unique_ptr<Recorder> m_recorder;
};

} // namespace orvane
