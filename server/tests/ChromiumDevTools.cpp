/*
 * Drives headless Chromium over --remote-debugging-pipe. start creates two pipes, maps them to
 * descriptors 3 and 4 in the child, then creates and attaches to one page target whose session id
 * every later call carries. send writes a numbered, NUL-terminated JSON command and spins short
 * local event loops until readAvailable, driven by a socket notifier on the read end, has queued
 * the reply with that id. Replies are matched by id, so replies to other commands stay queued, and
 * readAvailable drops events before they reach the queue. The remaining methods wrap call. start
 * must succeed first, since send waits on the notifier it creates.
 */
#include "ChromiumDevTools.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The limit for any single reply: 60 seconds.
constexpr int kReplyTimeoutMs = 60'000;

} // namespace

ChromiumDevTools::~ChromiumDevTools()
{
    // Asks Chromium to close over the pipe first and kills it if it is still running after five
    // seconds; the second wait reaps a killed process.
    if (m_process.state() != QProcess::NotRunning) {
        send({{QStringLiteral("method"), QStringLiteral("Browser.close")}});
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The descriptors are closed only after the process is gone, so Browser.close can still be
    // written.
    if (m_toChromium >= 0)
        ::close(m_toChromium);
    if (m_fromChromium >= 0)
        ::close(m_fromChromium);
}

bool ChromiumDevTools::start(const QString &chromium)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    // If the second pipe fails, the first is closed so neither end leaks.
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    m_process.setProgram(chromium);
    // With --remote-debugging-pipe, Chromium reads commands on descriptor 3 and writes replies on
    // 4. The profile is the temporary directory owned by this object.
    m_process.setArguments({QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                            QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                            QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                            QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                            QStringLiteral("--hide-scrollbars"), QStringLiteral("--remote-debugging-pipe"),
                            QStringLiteral("--user-data-dir=") + m_profile.path(), QStringLiteral("about:blank")});
    // Chromium's own output is discarded; only the DevTools pipe is read.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    const int childReads = toChild[0];
    const int childWrites = fromChild[1];
    // dup2 leaves the copies open across exec; the originals close there.
    m_process.setChildProcessModifier([childReads, childWrites]() {
        ::dup2(childReads, 3);
        ::dup2(childWrites, 4);
    });
    // The parent closes the child's ends right after start, so the read end reaches end of file
    // once Chromium exits.
    m_process.start();
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_toChromium = toChild[1];
    m_fromChromium = fromChild[0];
    // The descriptors are already stored, so on this failure the destructor still closes them.
    if (!m_process.waitForStarted())
        return false;
    ::fcntl(m_fromChromium, F_SETFL, ::fcntl(m_fromChromium, F_GETFL) | O_NONBLOCK);
    // The read end is made non-blocking just before this, so readAvailable can drain it until read
    // returns -1.
    m_notifier = new QSocketNotifier(m_fromChromium, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ChromiumDevTools::readAvailable);

    // createTarget and attachToTarget are browser-level commands without a sessionId, so they go
    // through send rather than call. flatten makes the session's messages travel on this same
    // pipe.
    const QJsonObject target
        = send({{QStringLiteral("method"), QStringLiteral("Target.createTarget")},
                {QStringLiteral("params"), QJsonObject{{QStringLiteral("url"), QStringLiteral("about:blank")}}}});
    const QString targetId
        = target.value(QStringLiteral("result")).toObject().value(QStringLiteral("targetId")).toString();
    const QJsonObject attached
        = send({{QStringLiteral("method"), QStringLiteral("Target.attachToTarget")},
                {QStringLiteral("params"),
                 QJsonObject{{QStringLiteral("targetId"), targetId}, {QStringLiteral("flatten"), true}}}});
    m_session = attached.value(QStringLiteral("result")).toObject().value(QStringLiteral("sessionId")).toString();
    // An empty id means the reply carried an error or never came.
    if (m_session.isEmpty())
        return false;
    call(QStringLiteral("Page.enable"));
    return true;
}

void ChromiumDevTools::readAvailable()
{
    char chunk[65536];
    // A read returns -1 once the pipe is empty and 0 at end of file; both end the loop.
    for (;;) {
        const ssize_t n = ::read(m_fromChromium, chunk, sizeof chunk);
        if (n <= 0)
            break;
        m_buffer.append(chunk, qsizetype(n));
    }
    qsizetype end;
    // Messages are split on NUL. A message cut across reads stays in m_buffer until its terminator
    // arrives.
    while ((end = m_buffer.indexOf('\0')) >= 0) {
        // Text that does not parse gives an empty object, which has no id and is dropped like any
        // event.
        const QJsonObject message = QJsonDocument::fromJson(m_buffer.left(end)).object();
        m_buffer.remove(0, end + 1);
        if (message.contains(QStringLiteral("id")))
            m_replies.append(message);
    }
}

QJsonObject ChromiumDevTools::send(const QJsonObject &message)
{
    QJsonObject numbered = message;
    // Ids start at 1 and are never reused within one object.
    const int id = m_nextId++;
    numbered.insert(QStringLiteral("id"), id);
    const QByteArray bytes = QJsonDocument(numbered).toJson(QJsonDocument::Compact) + '\0';
    qsizetype written = 0;
    // The loop covers partial writes; a failed or zero-byte write is reported as a closed pipe.
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_toChromium, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            return {{QStringLiteral("error"), QStringLiteral("the DevTools pipe is closed")}};
        written += n;
    }
    const QDeadlineTimer deadline(kReplyTimeoutMs);
    // The wait also ends early if Chromium stops running.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        for (qsizetype i = 0; i < m_replies.size(); ++i) {
            if (m_replies[i].value(QStringLiteral("id")).toInt() == id)
                return m_replies.takeAt(i);
        }
        // A fresh loop each round keeps this thread's events running for the service under test.
        // It wakes after 50 ms or when the notifier fires; readAvailable was connected first, so
        // it has already run by then.
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        connect(m_notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Returned with an "error" key, which call passes on unchanged.
    return {{QStringLiteral("error"), QStringLiteral("no reply from Chromium")}};
}

QJsonObject ChromiumDevTools::call(const QString &method, const QJsonObject &params)
{
    const QJsonObject reply = send({{QStringLiteral("method"), method},
                                    {QStringLiteral("params"), params},
                                    {QStringLiteral("sessionId"), m_session}});
    // On an error, only the error is returned and any result is dropped.
    if (reply.contains(QStringLiteral("error")))
        return {{QStringLiteral("error"), reply.value(QStringLiteral("error"))}};
    return reply.value(QStringLiteral("result")).toObject();
}

void ChromiumDevTools::setViewport(int width, int height)
{
    // Widths under 600 emulate a mobile device: 390 would, 1280 would not.
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
         {{QStringLiteral("width"), width},
          {QStringLiteral("height"), height},
          {QStringLiteral("deviceScaleFactor"), 1},
          {QStringLiteral("mobile"), width < 600}});
}

void ChromiumDevTools::setDarkMode(bool dark)
{
    call(QStringLiteral("Emulation.setEmulatedMedia"),
         {{QStringLiteral("features"),
           QJsonArray{
               QJsonObject{{QStringLiteral("name"), QStringLiteral("prefers-color-scheme")},
                           {QStringLiteral("value"), dark ? QStringLiteral("dark") : QStringLiteral("light")}}}}});
}

bool ChromiumDevTools::navigate(const QString &url)
{
    call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}});
    // The location check matters because about:blank is already complete before the new document
    // replaces it.
    return waitFor(QStringLiteral("document.readyState === 'complete' && location.href !== 'about:blank'"));
}

QJsonValue ChromiumDevTools::evaluate(const QString &expression)
{
    // returnByValue returns the value as JSON instead of a handle to an object in the page;
    // awaitPromise waits for an async expression to resolve.
    const QJsonObject result = call(QStringLiteral("Runtime.evaluate"),
                                    {{QStringLiteral("expression"), expression},
                                     {QStringLiteral("returnByValue"), true},
                                     {QStringLiteral("awaitPromise"), true}});
    // When call returned an error object, this lookup finds nothing and gives an undefined value.
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

bool ChromiumDevTools::waitFor(const QString &expression, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The !!() wrapping turns any truthy result into true. A failed evaluation reads as false
        // and is tried again after the pause.
        if (evaluate(QStringLiteral("!!(") + expression + QLatin1Char(')')).toBool())
            return true;
        // Let the page and the service run before asking again.
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

void ChromiumDevTools::pressKey(const QString &key, int keyCode)
{
    // Each key is sent as a down event and then an up event, with code set equal to key.
    for (const char *type : {"rawKeyDown", "keyUp"}) {
        call(QStringLiteral("Input.dispatchKeyEvent"),
             {{QStringLiteral("type"), QLatin1String(type)},
              {QStringLiteral("key"), key},
              {QStringLiteral("code"), key},
              {QStringLiteral("windowsVirtualKeyCode"), keyCode}});
    }
}

QByteArray ChromiumDevTools::screenshot()
{
    // The whole page, not only what fits the window.
    const QJsonObject content
        = call(QStringLiteral("Page.getLayoutMetrics")).value(QStringLiteral("cssContentSize")).toObject();
    const QJsonObject clip{{QStringLiteral("x"), 0},
                           {QStringLiteral("y"), 0},
                           {QStringLiteral("width"), content.value(QStringLiteral("width"))},
                           {QStringLiteral("height"), content.value(QStringLiteral("height"))},
                           {QStringLiteral("scale"), 1}};
    const QJsonObject shot = call(QStringLiteral("Page.captureScreenshot"),
                                  {{QStringLiteral("format"), QStringLiteral("png")},
                                   {QStringLiteral("captureBeyondViewport"), true},
                                   {QStringLiteral("clip"), clip}});
    // The image arrives base64-encoded; after an error the string is empty and so is the result.
    return QByteArray::fromBase64(shot.value(QStringLiteral("data")).toString().toLatin1());
}
