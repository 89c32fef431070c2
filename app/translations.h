#pragma once

#include <QString>

#include <optional>

class QCoreApplication;

namespace orvane {

// The window's language. Chinese is the source text of every user text; English is a
// translation carried in the program's resources.
enum class Language { Chinese, English };

// "zh" and "en", as --language and the language file name them.
std::optional<Language> languageNamed(QStringView name);
QString languageName(Language language);

// The language kept for the next start, beside ports.map in the user's configuration folder:
// one word, "zh" or "en". comm.set keeps a format of its own and no more.
QString languageFile();
// The language that `file` keeps; empty when there is no such file. A file that names no
// language is left as it is and read as none, with the reason in `problem`.
std::optional<Language> readLanguageFile(const QString &file, QString *problem = nullptr);
// Keeps `language` in `file`, making its folder as the configuration folder is made. False,
// with the reason in `error`, when it could not be written.
bool writeLanguageFile(const QString &file, Language language, QString *error = nullptr);

// Installs the tool's texts in `language` into the application, with Qt's own texts (the
// buttons of message boxes, the standard dialogs) in the same language: for Chinese Qt's
// qtbase_zh_CN from its translations folder (Debian's qt6-translations-l10n), whatever language
// the system speaks, for English Qt's own source texts. False when a translation is missing;
// the texts concerned then stay in their source language.
bool loadTranslations(QCoreApplication &app, Language language);
// The tool's texts alone, for the command line, which shows none of Qt's.
bool loadToolTranslation(QCoreApplication &app, Language language);
// Qt's own texts in Chinese alone.
bool loadQtTranslations(QCoreApplication &app);

} // namespace orvane
