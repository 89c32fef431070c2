#include "app/window_context.h"

#include "ui/frm_main.h"

namespace orvane {

QString appTitle(const WindowContext &) { return FrmMain::caption(); }

} // namespace orvane
