// Starts a QApplication (the platform plugin loaded), lays out a widget with Chinese text and
// paints it (fonts found), and lists the serial ports (QtSerialPort loaded; none is opened).

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSerialPortInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("温度 25.12 ℃"));
    label.adjustSize();
    const QImage image = label.grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    const auto ports = QSerialPortInfo::availablePorts();
    std::printf("Qt %s, platform %s, label %dx%d with %d dark pixels, %d serial ports listed\n", qVersion(),
                qPrintable(QGuiApplication::platformName()), image.width(), image.height(), dark,
                int(ports.size()));
    return dark > 0 ? 0 : 1;
}
