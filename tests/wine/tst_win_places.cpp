// What the tool keeps where on Windows, and how it names the ports there: comm.set beside a
// portable copy and in %APPDATA%\orvane for one installed below Program Files, the port list's
// entries by Windows' own COM numbers, and the record's file through the C runtime (by its wide
// name, appended to, a torn row dropped).

#include "modbus/readings.h"
#include "recording/reading_log.h"
#include "serial/config_folder.h"
#include "serial/port_catalog.h"
#include "serial/settings_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;

namespace {

const QByteArray kHeader = QByteArray("\xEF\xBB\xBF")
    + "时间,设备地址,1#温度(℃),1#湿度(%RH),2#温度(℃),2#湿度(%RH),3#温度(℃),3#湿度(%RH),"
      "4#温度(℃),4#湿度(%RH),故障数,状态\r\n";

Reading sample(double first)
{
    Reading r;
    r.time = QDateTime::currentDateTime();
    r.address = 1;
    r.values[0] = first;
    r.values[5] = 200.0;
    return r;
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The rows after the header, each without its time.
QList<QByteArray> rowsOf(const QByteArray &content)
{
    QList<QByteArray> rows;
    for (const QByteArray &line : content.mid(kHeader.size()).split('\n')) {
        if (!line.isEmpty())
            rows << line.mid(line.indexOf(',') + 1);
    }
    return rows;
}

} // namespace

class TstWinPlaces : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void settingsRule_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<QString>("appData");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("userFolder");
        const QString appData = "C:\\Users\\t\\AppData\\Roaming";
        QTest::newRow("portable, unzipped anywhere")
            << "" << "D:/工具/Orvane 1.0" << appData << "D:/工具/Orvane 1.0/comm.set" << false;
        QTest::newRow("installed") << "" << "C:/Program Files/Orvane" << appData
                                   << "C:/Users/t/AppData/Roaming/orvane/comm.set" << true;
        QTest::newRow("installed, another case") << "" << "c:/PROGRAM FILES/orvane" << appData
                                                 << "C:/Users/t/AppData/Roaming/orvane/comm.set" << true;
        QTest::newRow("installed, no APPDATA") << "" << "C:/Program Files/Orvane" << ""
                                               << "C:/Users/t/AppData/Roaming/orvane/comm.set" << true;
        QTest::newRow("a folder that only begins alike")
            << "" << "C:/Program Files Old/Orvane" << appData << "C:/Program Files Old/Orvane/comm.set" << false;
        QTest::newRow("--settings wins") << "E:/my.set" << "C:/Program Files/Orvane" << appData << "E:/my.set" << false;
        QTest::newRow("the 32-bit folder is no install of ours")
            << "" << "C:/Program Files (x86)/Orvane" << appData << "C:/Program Files (x86)/Orvane/comm.set" << false;
    }

    void settingsRule()
    {
        QFETCH(QString, given);
        QFETCH(QString, programFolder);
        QFETCH(QString, appData);
        QFETCH(QString, file);
        QFETCH(bool, userFolder);
        const SettingsPlace place = settingsPlace({.given = given,
                                                   .programFolder = programFolder,
                                                   .installBinFolder = "C:\\Program Files",
                                                   .xdgConfigHome = appData,
                                                   .home = "C:/Users/t"});
        QCOMPARE(place.file, file);
        QCOMPARE(place.userFolder, userFolder);
    }

    void userFolderIsAppData()
    {
        const QString appData = qEnvironmentVariable("APPDATA");
        QVERIFY(!appData.isEmpty());
        QCOMPARE(userConfigFolder(), QDir::cleanPath(appData + "/orvane"));
        QCOMPARE(portMapFile(), QDir::cleanPath(appData + "/orvane/ports.map"));
    }

    void firstSaveMakesTheUserFolder()
    {
        QTemporaryDir appData;
        const QString file = configFolderFor(appData.path(), "C:/nowhere") + "/comm.set";
        QVERIFY(writeCommSet(file, 5, 19200, true));
        QCOMPARE(contentOf(file), QByteArray("5,19200\r\n"));
        QCOMPARE(readCommSet(file).port, std::int16_t(5));
    }

    void entriesByWindowsNumbers()
    {
        // COM3 is an adapter Windows numbered, COM7 a plain port, --port gives COM9 to a port
        // above sixteen; nothing renumbers the adapter, nothing is stored.
        const QList<SystemPort> system{{"COM3", "USB Serial Port, FTDI", "A12345", false},
                                       {"COM7", "Communications Port", "", false},
                                       {"COM21", "USB-SERIAL CH340", "", false}};
        PortMap overrides;
        overrides.map(9, "COM21");
        // The user's own ports.map: a gateway's entry is read, and nothing is ever added to it.
        QTemporaryDir folder;
        const QString mapFile = folder.filePath("ports.map");
        const QByteArray written = "COM12 tcp://127.0.0.1:1502\r\n";
        {
            QFile f(mapFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(written);
        }
        PortCatalog catalog(overrides, mapFile, {[system] { return system; }, QString()});
        const PortTable table = catalog.refresh();
        QCOMPARE(table.entries[11].describe(12), QStringLiteral("COM12: Modbus TCP 127.0.0.1:1502"));
        QCOMPARE(contentOf(mapFile), written);
        QCOMPARE(table.entries[2].describe(3), QStringLiteral("COM3: USB Serial Port, FTDI (A12345)"));
        QCOMPARE(table.entries[6].describe(7), QStringLiteral("COM7: Communications Port"));
        QCOMPARE(table.entries[8].describe(9), QStringLiteral("COM9: COM21, USB-SERIAL CH340"));
        QCOMPARE(table.entries[4].describe(5), QStringLiteral("COM5: no device"));
        QCOMPARE(table.map().deviceFor(3), QStringLiteral("COM3"));
        QCOMPARE(table.map().deviceFor(5), QStringLiteral("COM5"));
        QVERIFY(table.unassigned.isEmpty());
    }

    void recordInAChineseFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("记录 文件"));
        const QString path = dir.filePath("记录 文件/温湿度.csv");
        QString error;
        {
            std::unique_ptr<ReadingLog> log = ReadingLog::open(path, &error);
            QVERIFY2(log, qPrintable(error));
            QVERIFY(log->write(sample(25.0), &error));
        }
        QVERIFY(contentOf(path).startsWith(kHeader));
        // A row torn by a crash, then the record appended to: the torn row goes, the rest stays,
        // and every line end is the record's own CR LF.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("2026-12-17T10:00:00.000+00:00,1,2");
        }
        {
            std::unique_ptr<ReadingLog> log = ReadingLog::open(path, &error);
            QVERIFY2(log, qPrintable(error));
            QVERIFY(log->write(sample(26.5), &error));
        }
        const QByteArray content = contentOf(path);
        QCOMPARE(rowsOf(content), (QList<QByteArray>{"1,25.00,,,,,200.00,,,0,\r", "1,26.50,,,,,200.00,,,0,\r"}));
        QVERIFY(!content.contains("\r\r"));
    }

    void foreignFileLeftAsItIs()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("notes.csv");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("a,b\r\n1,2\r\n");
        }
        QString error;
        QVERIFY(!ReadingLog::open(path, &error));
        QVERIFY(error.startsWith(QStringLiteral("该文件不是本程序的记录文件")));
        QCOMPARE(contentOf(path), QByteArray("a,b\r\n1,2\r\n"));
        // A folder that is not there: the system's reason, nothing made.
        QVERIFY(!ReadingLog::open(dir.filePath("无/x.csv"), &error));
        QVERIFY(error.startsWith(QStringLiteral("无法打开记录文件")));
        QVERIFY(!QFileInfo::exists(dir.filePath("无")));
    }
};

QTEST_GUILESS_MAIN(TstWinPlaces)
#include "tst_win_places.moc"
