/*
 * Checks where the settings file lives and how it is saved. settingsPlace takes the given path,
 * the program's folder, the built-in install bin folder, XDG_CONFIG_HOME and the home folder. It
 * returns the file and whether it sits in the user's folder, and each table row traces one case.
 * writeCommSet is then run against a temporary home to show which missing folders a save may make,
 * the bytes it writes and the modes of the folders it makes.
 */
#include "serial/config_folder.h"
#include "serial/settings_file.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace orvane;

class TstSettingsPlace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rule_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<QString>("installBin");
        QTest::addColumn<QString>("xdg");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("userFolder");
        // A program folder unlike the install bin folder counts as a build tree, so the settings
        // stay beside the program whatever XDG_CONFIG_HOME says.
        const QString build = "/src/orvane/build/app";
        QTest::newRow("build tree") << "" << build << "/usr/bin" << "" << build + "/comm.set" << false;
        QTest::newRow("build tree, XDG_CONFIG_HOME set") << "" << build << "/usr/bin" << "/cfg" << build + "/comm.set" << false;
        QTest::newRow("installed") << "" << "/usr/bin" << "/usr/bin" << "" << "/home/t/.config/orvane/comm.set" << true;
        QTest::newRow("installed, XDG_CONFIG_HOME set") << "" << "/usr/bin" << "/usr/bin" << "/cfg" << "/cfg/orvane/comm.set" << true;
        // A relative XDG_CONFIG_HOME is passed over in favour of /home/t/.config.
        QTest::newRow("installed, XDG_CONFIG_HOME relative") << "" << "/usr/bin" << "/usr/bin" << "cfg" << "/home/t/.config/orvane/comm.set" << true;
        // Doubled and trailing slashes in the install bin folder still match /usr/bin.
        QTest::newRow("installed, bin written loosely") << "" << "/usr/bin" << "/usr//bin/" << "" << "/home/t/.config/orvane/comm.set" << true;
        QTest::newRow("installed under /usr/local") << "" << "/usr/local/bin" << "/usr/local/bin" << "" << "/home/t/.config/orvane/comm.set" << true;
        QTest::newRow("a copy in another bin") << "" << "/usr/local/bin" << "/usr/bin" << "/cfg" << "/usr/local/bin/comm.set" << false;
        // Only the same folder counts as installed: /usr/bin/old lies below it and keeps its own
        // file.
        QTest::newRow("a folder below the bin") << "" << "/usr/bin/old" << "/usr/bin" << "" << "/usr/bin/old/comm.set" << false;
        // With an empty install bin folder, no program folder is taken as installed.
        QTest::newRow("no prefix built in") << "" << "/usr/bin" << "" << "" << "/usr/bin/comm.set" << false;
        // A given path is kept as written, even a relative one, and is never the user's folder.
        QTest::newRow("--settings, installed") << "/tmp/my.set" << "/usr/bin" << "/usr/bin" << "/cfg" << "/tmp/my.set" << false;
        QTest::newRow("--settings, build tree") << "rel/my.set" << build << "/usr/bin" << "" << "rel/my.set" << false;
    }
    void rule()
    {
        QFETCH(QString, given);
        QFETCH(QString, programFolder);
        QFETCH(QString, installBin);
        QFETCH(QString, xdg);
        QFETCH(QString, file);
        QFETCH(bool, userFolder);
        const SettingsPlace place = settingsPlace({.given = given,
                                                   .programFolder = programFolder,
                                                   .installBinFolder = installBin,
                                                   .xdgConfigHome = xdg,
                                                   .home = "/home/t"});
        QCOMPARE(place.file, file);
        QCOMPARE(place.userFolder, userFolder);
    }

    // Only the user's folder is made by a save; into any other missing folder it fails and
    // leaves no folder behind.
    void saveIntoAMissingFolder_data()
    {
        QTest::addColumn<bool>("makeFolder");
        QTest::newRow("the user's folder") << true;
        QTest::newRow("a folder of the user's choice") << false;
    }
    void saveIntoAMissingFolder()
    {
        QFETCH(bool, makeFolder);
        QTemporaryDir home;
        const QString file = home.filePath(".config/orvane/comm.set");
        // The last argument lets the save make missing folders, and the save succeeds only then,
        // as the folder check below shows.
        QCOMPARE(writeCommSet(file, 4, 19200, makeFolder), makeFolder);
        QCOMPARE(QFileInfo::exists(home.filePath(".config")), makeFolder);
        if (!makeFolder)
            return;
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("4,19200\r\n"));
        const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        for (const char *folder : {".config", ".config/orvane"}) {
            const auto permissions = QFileInfo(home.filePath(folder)).permissions();
            // The user bits are masked off because Qt sets them from the running user's access.
            // What is left must be exactly read, write and execute for the owner, so neither
            // folder is open to group or others.
            QCOMPARE(permissions & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly);
        }
        // The next save finds the folder there.
        QVERIFY(writeCommSet(file, 5, 9600, true));
    }

    // A folder that cannot be made fails the save as any unwritable file does.
    void folderThatCannotBeMade()
    {
        QTemporaryDir home;
        // A plain file named .config stands where a folder must be made, so making the folder
        // fails.
        QFile blocker(home.filePath(".config"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!writeCommSet(home.filePath(".config/orvane/comm.set"), 4, 19200, true));
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
    }
};

QTEST_GUILESS_MAIN(TstSettingsPlace)
#include "tst_settings_place.moc"
