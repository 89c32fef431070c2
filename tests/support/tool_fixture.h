#pragma once

#include "app/window_controller.h"
#include "serial/port_catalog.h"
#include "serial/serial_comm.h"
#include "support/pty_pair.h"
#include "support/recording_sink.h"
#include "ui/frm_main.h"
#include "ui/list_combo.h"

#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>

namespace orvane::test {

// The real serial control with the two refusals a real port cannot produce on demand: a port
// that keeps reporting open, and a communication event of any code.
class TestComm : public SerialCommControl
{
public:
    using SerialCommControl::SerialCommControl;

    std::optional<bool> portOpen() const override
    {
        return stuckOpen ? std::optional(true) : SerialCommControl::portOpen();
    }
    std::optional<int> commEvent() const override
    {
        return injectedEvent ? injectedEvent : SerialCommControl::commEvent();
    }
    void raise(int code)
    {
        injectedEvent = code;
        Q_EMIT OnComm();
        injectedEvent.reset();
    }

    bool stuckOpen = false;
    std::optional<int> injectedEvent;
};

// A tool window on real pseudo-terminals mapped to COM entries, with its settings file in a
// temporary folder and its message boxes recorded. The system's serial ports are the table
// `system` and the links under linksFolder(); ports.map lives in the temporary folder too.
class ToolFixture
{
    QTemporaryDir m_dir;
    PortMap m_ports;
    std::unique_ptr<PortCatalog> m_catalog;
    std::map<int, std::unique_ptr<PtyPair>> m_ptys;
    TestComm *m_comm = nullptr;

public:
    // The far end of COMn's line; made and mapped on first use.
    PtyPair &pty(int com)
    {
        auto &p = m_ptys[com];
        if (!p) {
            p = std::make_unique<PtyPair>();
            m_ports.map(com, p->device());
        }
        return *p;
    }
    void mapDevice(int com, const QString &device) { m_ports.map(com, device); }

    QString settingsPath() const { return m_dir.filePath(QStringLiteral("comm.set")); }
    QString portMapPath() const { return m_dir.filePath(QStringLiteral("config/orvane/ports.map")); }
    // Stands for /dev/serial: by-id/ and by-path/ below it.
    QString linksFolder() const { return m_dir.filePath(QStringLiteral("serial")); }
    QString folder() const { return m_dir.path(); }
    void writeSettings(const QByteArray &content)
    {
        QFile f(settingsPath());
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    QByteArray settingsContent() const
    {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Builds the window and runs its start-up, as the program does before showing it.
    WindowController &start()
    {
        tool.reset();
        m_catalog = std::make_unique<PortCatalog>(m_ports, portMapPath(),
                                                  PortSource{[this] { return system; }, linksFolder()});
        auto comm = std::make_unique<TestComm>(m_ports);
        m_comm = comm.get();
        tool = std::make_unique<WindowController>(std::move(comm), settingsPath(), &sink);
        tool->usePortCatalog(*m_catalog);
        tool->load();
        return *tool;
    }

    TestComm &comm() { return *m_comm; }
    FrmMain &ui() { return tool->ui(); }
    WindowState &state() { return tool->state(); }
    WindowContext &context() { return tool->context(); }

    // What the user's choice of an entry in a list comes to.
    static void choose(ListCombo *combo, int index)
    {
        combo->setListIndex(index);
        Q_EMIT combo->activated(index);
    }

    // What the system lists as its serial ports.
    QList<SystemPort> system;
    // Declared last, so that the window and its port go before the lines and the folder.
    RecordingSink sink;
    std::unique_ptr<WindowController> tool;
};

} // namespace orvane::test
