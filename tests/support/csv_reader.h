#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>

namespace orvane::test {

// A record as a real CSV reader (Python's csv module, tests/recording/read_csv.py) reads it.
struct ParsedCsv
{
    bool bom = false;
    bool crlf = false;
    QList<QStringList> rows;
};

inline ParsedCsv readCsv(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORVANE_READ_CSV), path});
    python.waitForFinished(10000);
    const QJsonObject doc = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    ParsedCsv p{doc[u"bom"].toBool(), doc[u"crlf"].toBool(), {}};
    for (const QJsonValue &row : doc[u"rows"].toArray()) {
        QStringList fields;
        for (const QJsonValue &f : row.toArray())
            fields << f.toString();
        p.rows << fields;
    }
    return p;
}

// The same of bytes that a program wrote, its standard output say.
inline ParsedCsv readCsvBytes(const QByteArray &bytes)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    file.write(bytes);
    file.close();
    return readCsv(file.fileName());
}

// "2026-12-16T14:03:07.512+08:00"
inline bool isRecordTime(const QString &text)
{
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    return iso.match(text).hasMatch();
}

} // namespace orvane::test
