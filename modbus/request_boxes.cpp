#include "modbus/request_boxes.h"

#include "protocol/numeric.h"
#include "protocol/registers.h"

namespace orvane {

QString requestTextsFault(const RequestTexts &texts)
{
    const struct
    {
        const QString &text;
        const char16_t *message;
    } tests[] = {
        {texts.station, u"你输入的设备地址格式有误!"},
        {texts.function, u"你输入的功能码格式有误!"},
        {texts.count, u"你输入的数据长度格式有误!"},
        {texts.start, u"你输入的起始地址格式有误!"},
    };
    for (const auto &t : tests) {
        if (!protocol::isNumeric(t.text.toStdString()))
            return QString::fromUtf16(t.message);
    }
    const double count = *protocol::roundedDown(texts.count.toStdString());
    if (count < 1 || count > protocol::kRegisterCount)
        return QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-24!");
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
