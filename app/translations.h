#pragma once

class QCoreApplication;

namespace orvane {

// Qt's own texts (the buttons of message boxes, the standard dialogs) in Chinese like the
// rest of the window, whatever language the system speaks: qtbase_zh_CN from Qt's
// translations folder (Debian's qt6-translations-l10n). False when they are not installed;
// Qt's texts then stay English.
bool loadQtTranslations(QCoreApplication &app);

} // namespace orvane
