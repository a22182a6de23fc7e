// Saves what an X display shows as a PNG: `screen_grab <file.png>`, run with
// DISPLAY pointing at the (virtual) display. Tests use it so a person can
// look at the real application's windows.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (arguments.size() < 2 || !screen)
        return 2;
    return screen->grabWindow(0).save(arguments.at(1)) ? 0 : 1;
}
