/*
 * Checks the four request texts and, once they pass, turns them into the first six bytes of a read
 * request. requestBody does not test the texts itself, so it expects texts that requestTextsFault
 * has accepted.
 */
#include "modbus/request_boxes.h"

#include "protocol/numeric.h"
#include "protocol/registers.h"

#include <QCoreApplication>

namespace orvane {

QString requestTextsFault(const RequestTexts &texts)
{
    // The order of this table decides which message wins when several boxes are bad, so the count
    // is tested before the start address.
    const struct
    {
        const QString &text;
        const char *message;
    } tests[] = {
        {texts.station, QT_TRANSLATE_NOOP("orvane::RequestBoxes", "你输入的设备地址格式有误!")},
        {texts.function, QT_TRANSLATE_NOOP("orvane::RequestBoxes", "你输入的功能码格式有误!")},
        {texts.count, QT_TRANSLATE_NOOP("orvane::RequestBoxes", "你输入的数据长度格式有误!")},
        {texts.start, QT_TRANSLATE_NOOP("orvane::RequestBoxes", "你输入的起始地址格式有误!")},
    };
    for (const auto &t : tests) {
        if (!protocol::isNumeric(t.text.toStdString()))
            return QCoreApplication::translate("orvane::RequestBoxes", t.message);
    }
    // This relies on the count having passed the numeric test above. Because the count is rounded
    // down before the range test, 1.9 counts as 1 and is accepted, while 0.7 becomes 0 and is
    // refused.
    const double count = *protocol::roundedDown(texts.count.toStdString());
    if (count < 1 || count > protocol::kRegisterCount)
        return QCoreApplication::translate("orvane::RequestBoxes", "你输入的数据长度格式有误,正确的值应该为1-24!");
    return {};
}

protocol::Frame8 requestBody(const RequestTexts &texts)
{
    return protocol::readRequestBody({
        protocol::roundedDown(texts.station.toStdString()),
        protocol::roundedHalfEven(texts.function.toStdString()),
        protocol::roundedDown(texts.start.toStdString()),
        protocol::roundedDown(texts.count.toStdString()),
    });
}

} // namespace orvane
