/*
 * Checks the tool's two languages: each window's texts in Chinese by default and in English once
 * the orvane_en translator is installed, message boxes and reply words, the CSV record staying
 * byte for byte the same in either language, reading the kept language file, the menu saving the
 * choice, and how the real program picks its language from the kept file and --language. Window
 * tests build a ToolFixture per case and read texts through TextOf callbacks fetched from data
 * tables. Program tests launch the binary named by ORVANE_TOOL through runTool in a temporary
 * home.
 */
#include "app/bus_windows.h"
#include "app/translations.h"
#include "modbus/readings.h"
#include "recording/csv_format.h"
#include "recording/reading_log.h"
#include "support/program_env.h"
#include "support/tool_fixture.h"
#include "trend/trend_window.h"
#include "ui/overview_window.h"
#include "ui/scan_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTranslator>

#include <functional>

using namespace orvane;
using namespace orvane::test;

// QTest::addColumn needs a registered metatype, so without this the std::function column of
// windowsInEnglish_data would not compile.
Q_DECLARE_METATYPE(std::function<QString(orvane::WindowController &)>)

namespace {

using TextOf = std::function<QString(WindowController &)>;

// Reads the text of a table's column header; the tests use column 10 of the scan and overview
// tables.
QString header(QTableWidget *table, int column) { return table->horizontalHeaderItem(column)->text(); }

// The English translation, as --language en installs it; removed again by the destructor.
class English
{
public:
    // Loads orvane_en from the :/i18n resources and records whether that worked, so install()
    // fails instead of installing an empty translator.
    English() { m_loaded = m_translator.load(QStringLiteral("orvane_en"), QStringLiteral(":/i18n")); }
    // Removing it on destruction means a later test case starts from the untranslated Chinese
    // texts again.
    ~English() { QCoreApplication::removeTranslator(&m_translator); }
    // The && short-circuits, so a translator that failed to load is never installed and the
    // QVERIFY on the result fails.
    bool install() { return m_loaded && QCoreApplication::installTranslator(&m_translator); }

private:
    QTranslator m_translator;
    bool m_loaded = false;
};

// A missing or unreadable file reads as an empty array.
QByteArray fileContent(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // Creates the parent folders first and succeeds only when every byte is written; empty content
    // writes 0 of 0 bytes and so makes an empty file.
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

struct Run
{
    // Stays -1, with err empty, when the tool did not finish within 20 seconds or crashed, so any
    // comparison against an exit status of 2 fails.
    int status = -1;
    QString err;
};

Run runTool(const QTemporaryDir &home, const QStringList &args)
{
    QProcess tool;
    // The tool runs in the environment withoutDisplay builds from the temporary home; the tests
    // write the kept language file beneath that same directory.
    tool.setProcessEnvironment(withoutDisplay(home));
    tool.start(qEnvironmentVariable("ORVANE_TOOL"), args);
    if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit)
        return {};
    return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardError())};
}

// Readings of every kind the record writes a word for.
QList<Reading> readingsOfEveryKind()
{
    QList<Reading> all;
    // Seven statuses: the empty one for a good reading, three line conditions and three reply
    // faults, one of them exception code 02.
    for (const ReadingStatus &status :
         {ReadingStatus{}, kNoReply, kConnectionLost, kBrokenReplies, replyStatus({protocol::ReplyFault::BadCrc}),
          replyStatus({protocol::ReplyFault::Exception, 0x02}), replyStatus({protocol::ReplyFault::StaleTransaction})}) {
        Reading r;
        // A fixed UTC time makes the time column identical in both records, so they can be
        // compared whole.
        r.time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone::utc());
        r.address = 17;
        // Only the good reading carries values (21.5 and 40.25); every failed one has none.
        if (status == ReadingStatus{})
            r.values = {21.5, 40.25};
        r.status = status;
        all << r;
    }
    return all;
}

// Returns the error text in place of the file content when opening or writing fails, so a failure
// shows up as a mismatch rather than a crash.
QByteArray recordOf(const QString &path, const QList<Reading> &readings)
{
    QString error;
    {
        std::unique_ptr<ReadingLog> log = ReadingLog::open(path, &error);
        if (!log)
            return error.toUtf8();
        for (const Reading &r : readings) {
            if (!log->write(r, &error))
                return error.toUtf8();
        }
        log->stop();
    }
    return fileContent(path);
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Setting TZ to UTC keeps times independent of the machine's zone.
    void initTestCase() { qputenv("TZ", "UTC"); }

    // Each window in English, read from its widgets; the Chinese beside it is what the same
    // widget shows without the translation.
    void windowsInEnglish_data()
    {
        QTest::addColumn<TextOf>("text");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        // Turns the UTF-8 literals into QStrings so the Chinese texts compare correctly.
        auto row = [](const char *name, TextOf text, const char *chinese, const char *english) {
            QTest::newRow(name) << text << QString::fromUtf8(chinese) << QString::fromUtf8(english);
        };
        row("caption", [](WindowController &w) { return w.ui().windowTitle(); },
            "Orvane MODBUS温湿度采集模块工具软件V14.12.12", "Orvane MODBUS Temperature and Humidity Module Tool V14.12.12");
        row("port group", [](WindowController &w) { return w.ui().Frame5->title(); }, "串口设置", "Serial settings");
        row("port", [](WindowController &w) { return w.ui().Label3->text(); }, "串口号", "Port");
        row("save", [](WindowController &w) { return w.ui().cmdCom->text(); }, "保存设置", "Save settings");
        row("device address", [](WindowController &w) { return w.ui().Label8_0->text(); }, "设备地址", "Address");
        row("read address", [](WindowController &w) { return w.ui().cmdReadAdd->text(); }, "读地址", "Read address");
        row("once", [](WindowController &w) { return w.ui().comDoOnce->text(); }, "单次", "Once");
        row("cycle", [](WindowController &w) { return w.ui().cmdOneM->text(); }, "循环", "Cycle");
        row("1# temperature", [](WindowController &w) { return w.ui().lblValue[0]->text(); }, "1#温度值", "1# temp.");
        // The entry reads the same in both languages, so either reader can find it.
        row("language entry", [](WindowController &w) { return w.ui().actLanguage->text(); },
            "语言 / Language", "语言 / Language");
        row("trend title", [](WindowController &w) { return w.trend().windowTitle(); }, "趋势图", "Trend");
        // Takes the first push button the trend window has.
        row("trend button", [](WindowController &w) { return w.trend().findChildren<QPushButton *>().value(0)->text(); },
            "跟随最新", "Follow newest");
        row("scan title", [](WindowController &w) { return w.bus().scanDialog().windowTitle(); }, "查找模块", "Find modules");
        row("scan start", [](WindowController &w) { return w.bus().scanDialog().start->text(); }, "开始查找", "Start scan");
        row("scan status column", [](WindowController &w) { return header(w.bus().scanDialog().found, 10); }, "状态", "Status");
        row("overview title", [](WindowController &w) { return w.bus().overview().windowTitle(); }, "模块总览", "Module overview");
        row("overview failure column", [](WindowController &w) { return header(w.bus().overview().table, 10); },
            "最近失败原因", "Last failure");
        row("overview start", [](WindowController &w) { return w.bus().overview().start->text(); }, "开始轮询", "Start polling");
    }
    void windowsInEnglish()
    {
        QFETCH(TextOf, text);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        {
            ToolFixture fixture;
            QCOMPARE(text(fixture.start()), chinese);
        }
        // Declared before the fixture, so the fixture is destroyed first while the translation is
        // still installed.
        English translation;
        QVERIFY(translation.install());
        ToolFixture fixture;
        QCOMPARE(text(fixture.start()), english);
    }

    // A message box of the window, and the words of a failed reply where the window shows them.
    void messagesInEnglish()
    {
        English translation;
        QVERIFY(translation.install());
        ToolFixture fixture;
        WindowController &w = fixture.start();
        // Saving with no port chosen shows exactly one message, caught by the fixture's sink.
        w.ui().cmdCom->click();
        QCOMPARE(fixture.sink.texts(), QStringList{u"Please choose a port"_qs});
        // The exception code is shown as two uppercase hex digits: 0x0B gives "0B".
        QCOMPARE(statusText(replyStatus({protocol::ReplyFault::Exception, 0x0B})), u"Exception 0B"_qs);
        QCOMPARE(statusText(kNoReply), u"No reply"_qs);
        // A good reading has no status words at all.
        QCOMPARE(statusText(ReadingStatus{}), QString());
    }

    // The record reads the same whatever the window's language: header, values and words.
    void recordTheSameInEnglish()
    {
        QTemporaryDir dir;
        const QList<Reading> readings = readingsOfEveryKind();
        const QByteArray chinese = recordOf(dir.filePath(u"zh.csv"_qs), readings);
        // Header and the exception-02 word as the Chinese record writes them, the row ending in CR
        // LF.
        QVERIFY(chinese.contains("时间,设备地址,1#温度(℃)"));
        QVERIFY(chinese.contains(",异常码02\r\n"));
        English translation;
        QVERIFY(translation.install());
        // Proves the translation is active before the second record is written.
        QCOMPARE(statusText(kNoReply), u"No reply"_qs);
        QCOMPARE(recordOf(dir.filePath(u"en.csv"_qs), readings), chinese);
    }

    void languageFile_data()
    {
        // "-" means no file is written, unlike an empty array, which writes an empty file.
        QTest::addColumn<QByteArray>("content");  // "-": no file
        QTest::addColumn<int>("language");        // -1: none
        QTest::addColumn<bool>("problem");
        QTest::newRow("none") << QByteArray("-") << -1 << false;
        QTest::newRow("en") << QByteArray("en\n") << int(Language::English) << false;
        // A trailing CR LF is accepted like a plain newline.
        QTest::newRow("zh, CR LF") << QByteArray("zh\r\n") << int(Language::Chinese) << false;
        // Unknown or empty content gives no language and a reason in why.
        QTest::newRow("another language") << QByteArray("fr\n") << -1 << true;
        QTest::newRow("empty") << QByteArray() << -1 << true;
    }
    void languageFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, language);
        QFETCH(bool, problem);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"language"_qs);
        if (content != "-")
            QVERIFY(writeFile(file, content));
        QString why;
        const std::optional<Language> read = readLanguageFile(file, &why);
        // -1 stands for an empty optional.
        QCOMPARE(read ? int(*read) : -1, language);
        QCOMPARE(!why.isEmpty(), problem);
        if (content != "-")
            QCOMPARE(fileContent(file), content);  // read, never mended
    }

    // The menu keeps the choice for the next start, in a folder it makes, and tells so in both
    // languages; the window stays in its language.
    void menuKeepsTheChoice()
    {
        ToolFixture fixture;
        WindowController &w = fixture.start();
        // The config/orvane folders do not exist yet; saving must create them.
        const QString file = fixture.folder() + u"/config/orvane/language"_qs;
        // Tells the window where to keep the choice and that it runs in Chinese, which checks the
        // Chinese menu entry.
        w.keepLanguageIn(file, Language::Chinese);
        QVERIFY(w.ui().actChinese->isChecked());
        w.ui().actEnglish->trigger();
        QCOMPARE(fileContent(file), QByteArray("en\n"));
        QCOMPARE(readLanguageFile(file), Language::English);
        // One box, carrying both the Chinese and the English notice.
        QCOMPARE(fixture.sink.boxes.size(), 1);
        QVERIFY(fixture.sink.boxes[0].text.contains(u"下次启动"_qs));
        QVERIFY(fixture.sink.boxes[0].text.contains(u"English from the next start"_qs));
        QCOMPARE(w.ui().cmdCom->text(), u"保存设置"_qs);
        // Back to the language it runs in: kept, nothing to restart for.
        w.ui().actChinese->trigger();
        QCOMPARE(fileContent(file), QByteArray("zh\n"));
        // Choosing the running language rewrites the file but adds no box.
        QCOMPARE(fixture.sink.boxes.size(), 1);
    }

    void menuTellsAFailedSave()
    {
        ToolFixture fixture;
        WindowController &w = fixture.start();
        // An ordinary file at this path stops a folder from being made there, so saving to
        // file/language fails.
        const QString blocker = fixture.folder() + u"/file"_qs;
        QVERIFY(writeFile(blocker, {}));
        w.keepLanguageIn(blocker + u"/language"_qs, Language::Chinese);
        w.ui().actEnglish->trigger();
        QCOMPARE(fixture.sink.boxes.size(), 1);
        QVERIFY(fixture.sink.boxes[0].text.startsWith(u"语言设置保存失败 / The language could not be kept"_qs));
        // After the failed save the menu stays on Chinese.
        QVERIFY(w.ui().actChinese->isChecked());
    }

    // The program: the kept language decides, --language wins for the run and leaves the file
    // as it is; the CSV of --read is the same in either.
    void theProgramsLanguage_data()
    {
        QTest::addColumn<QByteArray>("kept");  // "-": no file
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString chinese = u"你输入的设备地址格式有误!"_qs;
        const QString english = u"The device address you entered is not valid!"_qs;
        QTest::newRow("default") << QByteArray("-") << QStringList() << chinese;
        QTest::newRow("kept en") << QByteArray("en\n") << QStringList() << english;
        QTest::newRow("kept en, --language zh") << QByteArray("en\n") << QStringList{"--language", "zh"} << chinese;
        QTest::newRow("kept zh, --language=en") << QByteArray("zh\n") << QStringList{"--language=en"} << english;
        // --language comes after --read here, checking that the order of options does not matter.
        QTest::newRow("--language en after the fault") << QByteArray("-") << QStringList{"--read", "--language", "en"}
                                                       << english;
    }
    void theProgramsLanguage()
    {
        QFETCH(QByteArray, kept);
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir home;
        const QString file = home.filePath(u"orvane/language"_qs);
        if (kept != "-")
            QVERIFY(writeFile(file, kept));
        // Adds --read only when the row does not give it, so it never appears twice.
        const QStringList readArgs = args.contains(u"--read"_qs) ? QStringList() : QStringList{u"--read"_qs};
        // "x" is not a valid address, so the tool stops with status 2 and prints the message in
        // the language it chose.
        const Run r = runTool(home, readArgs + args + QStringList{u"--address"_qs, u"x"_qs});
        QCOMPARE(r.status, 2);
        QCOMPARE(r.err, u"orvane-tool: "_qs + message + u'\n');
        // The file must be left as written, or still absent when none was kept.
        QCOMPARE(kept == "-" ? !QFile::exists(file) : fileContent(file) == kept, true);
    }

    void aBadLanguageIsRefused()
    {
        QTemporaryDir home;
        // An unsupported language is refused with status 2, and stderr names the accepted values.
        const Run r = runTool(home, {u"--language"_qs, u"fr"_qs});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.startsWith(u"orvane-tool: --language takes en or zh: fr\n"_qs), qPrintable(r.err));
    }
};

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
