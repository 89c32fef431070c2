/*
 * Turns register read requests and their replies into Readings, and gives each status its words.
 * statusSource maps a status to one untranslated source string. statusText translates that string
 * for the window, while recordedStatusText keeps the Chinese source for the record, and both fill
 * in an exception's code. readingOf starts from noReplyReading, so a failed reply still carries
 * the request's address and a fresh time, and only a good reply gets values.
 */
#include "modbus/readings.h"

#include "protocol/hex.h"

#include <QCoreApplication>

namespace orvane {

namespace {

// The Chinese word of a status, the source text of its translation; nullptr for a good reply.
// An exception's word has its code in %1.
const char *statusSource(const ReadingStatus &status)
{
    using protocol::ReplyFault;
    switch (status.kind) {
    case ReadingStatus::Kind::Answered: return nullptr;
    case ReadingStatus::Kind::NoReply: return QT_TRANSLATE_NOOP("orvane::Reading", "无应答");
    case ReadingStatus::Kind::ConnectionLost: return QT_TRANSLATE_NOOP("orvane::Reading", "连接断开");
    case ReadingStatus::Kind::BrokenReplies: return QT_TRANSLATE_NOOP("orvane::Reading", "误码");
    case ReadingStatus::Kind::BadReply: break;
    }
    // BadReply leaves the first switch to get its words from the check's fault; a fault of None
    // gives no words, as an Answered status does.
    switch (status.check.fault) {
    case ReplyFault::None: return nullptr;
    case ReplyFault::BadCrc: return QT_TRANSLATE_NOOP("orvane::Reading", "CRC错误");
    case ReplyFault::OtherAddress: return QT_TRANSLATE_NOOP("orvane::Reading", "地址不符");
    case ReplyFault::OtherFunction: return QT_TRANSLATE_NOOP("orvane::Reading", "功能码不符");
    case ReplyFault::WrongCount: return QT_TRANSLATE_NOOP("orvane::Reading", "字节数不符");
    case ReplyFault::Exception: return QT_TRANSLATE_NOOP("orvane::Reading", "异常码%1");
    case ReplyFault::AddressOutOfRange: return QT_TRANSLATE_NOOP("orvane::Reading", "地址超出范围");
    case ReplyFault::BadHeader: return QT_TRANSLATE_NOOP("orvane::Reading", "报文头错误");
    case ReplyFault::StaleTransaction: return QT_TRANSLATE_NOOP("orvane::Reading", "事务号不符");
    }
    return nullptr;
}

// Only a BadReply whose fault is Exception has a %1 to fill, and its exception code goes in as a
// hex byte; every other word comes back unchanged.
QString withCode(const QString &word, const ReadingStatus &status)
{
    return status.kind == ReadingStatus::Kind::BadReply && status.check.fault == protocol::ReplyFault::Exception
        ? word.arg(QString::fromStdString(protocol::hexByte(status.check.exceptionCode)))
        : word;
}

} // namespace

ReadingStatus replyStatus(const protocol::ReplyCheck &check)
{
    return check.ok() ? ReadingStatus{} : ReadingStatus{ReadingStatus::Kind::BadReply, check};
}

QString statusText(const ReadingStatus &status)
{
    const char *source = statusSource(status);
    return source ? withCode(QCoreApplication::translate("orvane::Reading", source), status) : QString();
}

QString recordedStatusText(const ReadingStatus &status)
{
    const char *source = statusSource(status);
    return source ? withCode(QString::fromUtf8(source), status) : QString();
}

QDateTime readingTime() { return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC); }

Reading noReplyReading(const protocol::Frame8 &request, const QDateTime &sent, ReadingStatus status)
{
    Reading reading;
    reading.time = sent;
    reading.address = request[0];
    reading.status = status;
    return reading;
}

Reading readingOf(const protocol::Frame8 &request, std::span<const std::uint8_t> pdu,
                  const protocol::ReplyCheck &check)
{
    // The reading starts as the failure one, with the time now, the address from request[0] and
    // the status from the check; a failed check returns it as is, with no values and no fault
    // marks.
    Reading reading = noReplyReading(request, readingTime(), replyStatus(check));
    if (!check.ok())
        return reading;
    // A good reply holds every register the request asked for.
    const int start = protocol::wordOf(request[2], request[3]);
    const int count = protocol::wordOf(request[4], request[5]);
    // Each register's bytes sit at pdu[3 + 2j] and pdu[4 + 2j], after the address, the function
    // and the byte count. Every missing value counts as a fault mark, but only registers below
    // kValueCount are stored: with start 6 and count 4, registers 6 and 7 are kept, while 8 and 9
    // are only counted.
    for (int j = 0; j < count; ++j) {
        const std::optional<double> value = protocol::registerValue(pdu[3 + 2 * j], pdu[4 + 2 * j]);
        if (!value)
            ++reading.faultMarks;
        if (const int r = start + j; r < protocol::kValueCount)
            reading.values[std::size_t(r)] = value;
    }
    return reading;
}

} // namespace orvane
