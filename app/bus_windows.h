#pragma once

#include "modbus/module_scan.h"
#include "polling/bus_poller.h"

#include <QObject>

#include <memory>

namespace orvane {

class LineListener;
class OverviewWindow;
class ScanDialog;
struct WindowContext;

// "查找模块" and "模块总览" beside the main window, on its line. The scan takes the line while
// it runs: the main window's polling and the overview's pause, and go on after it.
class BusWindows : public QObject
{
    Q_OBJECT
public:
    explicit BusWindows(WindowContext &window, QObject *parent = nullptr);
    ~BusWindows() override;

    // Shows "查找模块", its settings as last used and its last result.
    void showScan();
    // Shows "模块总览"; with addresses, polls those at once.
    void showOverview(const QList<int> &addresses = {});

    ScanDialog &scanDialog() { return *m_scanDialog; }
    OverviewWindow &overview() { return *m_overview; }
    BusPoller &poller() { return m_poller; }
    ModuleScan *scan() { return m_scan.get(); }

    // While listening (a listener given) the overview lists every address heard, as the
    // listener knows it, and polls nothing itself; null gives it back to its own polling.
    void followListener(const LineListener *listener);

    // Stops both; the line is left as the scan found it.
    void stopAll();
    // With the main window: stops both and closes their windows.
    void shutDown();

private:
    void startScan();
    void scanFinished(const ScanResult &result);
    void useChosen();
    void startOverview();
    void showModule(int index);
    void showHeard(int address);
    // The row of what is known of a module, in the overview's columns.
    void fillRow(int row, const ModuleStatus &m);

    WindowContext &m_window;
    std::unique_ptr<ScanDialog> m_scanDialog;
    std::unique_ptr<OverviewWindow> m_overview;
    std::unique_ptr<ModuleScan> m_scan;
    BusPoller m_poller;
    // What the scan paused.
    bool m_timerWasEnabled = false;
    bool m_overviewWasRunning = false;
    const LineListener *m_listener = nullptr;
    QList<int> m_heardRows;  // the addresses in the overview's rows while listening
};

} // namespace orvane
