/*
 * Maps the words "zh" and "en" to Language and back, reads and writes the one-word language file,
 * and installs translators into the application. The file functions go through languageNamed and
 * languageName, so the file holds only one of those words. loadTranslations picks Qt's Chinese
 * texts for Chinese and the tool's English resource for English, each through install.
 */
#include "app/translations.h"

#include "serial/config_folder.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QSaveFile>
#include <QTranslator>

namespace orvane {

// Matching is exact and case-sensitive: "ZH" or " en" give nullopt, which is why readLanguageFile
// trims first.
std::optional<Language> languageNamed(QStringView name)
{
    if (name == u"zh")
        return Language::Chinese;
    if (name == u"en")
        return Language::English;
    return std::nullopt;
}

QString languageName(Language language)
{
    // Any value but English gives "zh".
    return language == Language::English ? QStringLiteral("en") : QStringLiteral("zh");
}

QString languageFile() { return userConfigFile(QStringLiteral("language")); }

std::optional<Language> readLanguageFile(const QString &file, QString *problem)
{
    QFile in(file);
    // A missing file or an empty path is not a problem: nullopt, with `problem` left untouched.
    if (file.isEmpty() || !in.exists())
        return std::nullopt;
    if (!in.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = QStringLiteral("%1: %2").arg(file, in.errorString());
        return std::nullopt;
    }
    // A word is all it holds; anything longer is not one of ours.
    const QString word = QString::fromUtf8(in.read(64)).trimmed();
    // At most 64 bytes, trimmed: "en\n" reads as "en", while an empty file gives an empty word and
    // is reported as naming none.
    const std::optional<Language> language = languageNamed(word);
    if (!language && problem)
        *problem = QStringLiteral("%1: names no language (zh or en): %2").arg(file, word);
    return language;
}

bool writeLanguageFile(const QString &file, Language language, QString *error)
{
    QSaveFile out(file);
    // The chain stops at the first failing step, and QSaveFile replaces the file only on commit,
    // so a failed write leaves any earlier file as it was.
    const bool written = makeFolderFor(file) && out.open(QIODevice::WriteOnly)
        && out.write(languageName(language).toUtf8() + '\n') >= 0 && out.commit();
    if (!written && error)
        *error = out.errorString().isEmpty() ? QStringLiteral("%1: its folder could not be made").arg(file)
                                             : QStringLiteral("%1: %2").arg(file, out.errorString());
    return written;
}

namespace {

bool install(QCoreApplication &app, const QString &name, const QString &folder)
{
    // Parented to app, the translator lives as long as the application; a failed load deletes it
    // at once.
    auto *translator = new QTranslator(&app);
    if (!translator->load(name, folder)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace

bool loadQtTranslations(QCoreApplication &app)
{
    if (install(app, QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return true;
    qWarning("orvane-tool: Qt's Chinese translations are missing (Debian package qt6-translations-l10n)");
    return false;
}

bool loadTranslations(QCoreApplication &app, Language language)
{
    // Chinese needs only Qt's texts because the tool's source texts are Chinese; English needs
    // only the tool's, since Qt's source texts are English.
    return language == Language::Chinese ? loadQtTranslations(app) : loadToolTranslation(app, language);
}

bool loadToolTranslation(QCoreApplication &app, Language language)
{
    // Nothing to install: true.
    if (language == Language::Chinese)
        return true;
    if (install(app, QStringLiteral("orvane_en"), QStringLiteral(":/i18n")))
        return true;
    qWarning("orvane-tool: the English translation is missing from the program");
    return false;
}

} // namespace orvane
