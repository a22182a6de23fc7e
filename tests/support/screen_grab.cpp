// Saves what an X display shows as a PNG: `screen_grab [--settled] <file.png>`,
// run with DISPLAY pointing at the (virtual) display. Tests use it so a person
// can look at the real application's windows.
//
// A window that was just mapped may not have drawn yet: with --settled the
// screen is taken again and again until two pictures in a row agree, so the
// file shows what stayed on screen. An animation never agrees with itself;
// after kSettleLimitMs the last picture is saved as it is.
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace {

constexpr int kSettleLimitMs = 5000;
// Apart by more than a frame, so a picture still being drawn shows as changed.
constexpr int kSampleIntervalMs = 50;

QImage settledPicture(QScreen *screen)
{
    const QDeadlineTimer limit(kSettleLimitMs);
    QImage last = screen->grabWindow(0).toImage();
    while (!limit.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(kSampleIntervalMs, &loop, &QEventLoop::quit);
        loop.exec();
        QImage next = screen->grabWindow(0).toImage();
        if (next == last)
            break;
        last = std::move(next);
    }
    return last;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    QStringList arguments = QGuiApplication::arguments();
    const bool settled = arguments.removeAll(QStringLiteral("--settled")) > 0;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (arguments.size() < 2 || !screen)
        return 2;
    const QImage picture = settled ? settledPicture(screen) : screen->grabWindow(0).toImage();
    return picture.save(arguments.at(1)) ? 0 : 1;
}
