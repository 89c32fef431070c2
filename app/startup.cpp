#include "app/startup.h"

#include "app/window_context.h"
#include "app/window_state.h"
#include "modbus/exchange_client.h"
#include "serial/comm_control.h"
#include "serial/line_settings.h"
#include "serial/port_selection.h"
#include "serial/settings_file.h"
#include "ui/frm_main.h"
#include "ui/list_combo.h"

#include <QFrame>
#include <QLineEdit>

namespace orvane {

void formLoad(WindowContext &w)
{
    CommControl &comm = w.client.line();

    w.ui.PictureShow->setVisible(true);
    const StoredPort stored = readCommSet(w.portSelection.settings.file);
    w.state.CommNum = stored.port;
    w.state.CommRate = stored.rate;
    w.ui.txtStationID->setText(QStringLiteral("1"));

    // No step of start-up is tested: a refused setting is simply passed over.
    comm.setCommPort(w.state.CommNum);
    comm.setInputMode(1);
    comm.setInputLen(0);
    comm.setInBufferCount(0);
    comm.setOutBufferCount(0);
    comm.setSThreshold(0);
    comm.setRThreshold(1);

    if (w.state.CommRate == 0)
        w.state.CommRate = 9600;
    comm.setSettings(settingsText(w.state.CommRate));

    for (int i = 0; i < w.ui.Combo2->count(); ++i) {
        if (w.ui.Combo2->itemText(i).toLongLong() == w.state.CommRate) {
            w.ui.Combo2->setListIndex(i);
            break;
        }
    }

    // Selecting the stored port runs the port selection before start-up goes on, and the
    // port is opened at the stored rate whatever the rate list shows.
    const QString wanted = QStringLiteral("COM") + QString::number(w.state.CommNum);
    for (int i = 0; i < w.ui.Combo1->count(); ++i) {
        if (w.ui.Combo1->itemText(i) == wanted) {
            w.ui.Combo1->setListIndex(i);
            combo1Click(w.portSelection);
            break;
        }
    }
}

} // namespace orvane
