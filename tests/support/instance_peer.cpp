// A process that plays either side of SingleInstance, for tests that need
// real processes: `instance_peer <dir> [url]`. The instance prints
// "primary", then "message <url>" (or "message" for none) per message; a
// second process prints "sent" or "failed" and exits 0 or 1.
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    QTextStream out(stdout);
    SingleInstance instance(arguments.at(1));
    if (instance.start() == SingleInstance::Role::Secondary) {
        const bool sent = instance.sendToPrimary({arguments.value(2), qgetenv("XDG_ACTIVATION_TOKEN")}, 3000);
        out << (sent ? "sent" : "failed") << Qt::endl;
        return sent ? 0 : 1;
    }
    QObject::connect(&instance, &SingleInstance::messageReceived, [&out](const SingleInstance::Message &message) {
        out << "message";
        if (!message.url.isEmpty())
            out << ' ' << message.url;
        if (!message.activationToken.isEmpty())
            out << " token=" << QString::fromUtf8(message.activationToken);
        out << Qt::endl;
    });
    out << "primary" << Qt::endl;
    return QCoreApplication::exec();
}
