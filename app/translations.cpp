#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace orvane {

bool loadQtTranslations(QCoreApplication &app)
{
    auto *qt = new QTranslator(&app);
    if (!qt->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        qWarning("orvane-tool: Qt's Chinese translations are missing (Debian package qt6-translations-l10n)");
        return false;
    }
    return QCoreApplication::installTranslator(qt);
}

} // namespace orvane
