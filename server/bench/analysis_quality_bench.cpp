// How well the archive service reads real screens, against the Tesseract
// command line on the same images in the same run.
//
// The corpus is made here: headless Chromium screenshots of HTML
// documentation that Debian packages install, each page in a light and a
// dark theme at 1x (1440x900) and 2x (2880x1800). The words Chromium lays
// out inside the window are the truth. Printed, for the service and the
// command line:
//   - recall of the visible words, light and dark theme apart;
//   - median recall of each page's most distinctive words;
//   - time per image and the ratio of the two;
//   - the share of summary words that are not on the page (service only);
//   - recall of the URLs visible on the pages that show some.
//
//   analysis_quality_bench [--keep DIR] [--pages N] [page.html ...]
//
// --keep DIR keeps the corpus (and prints each summary); a later run with
// the same DIR reads that corpus again instead of making it anew.
#include "analysis/Analyzer.h"
#include "analysis/OcrThreads.h"
#include "analysis/TextWords.h"
#include "analysis/UrlExtractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

// Upper limit on the distinctive words kept per page; fewer are kept when a page has fewer
// informative words.
constexpr int kDistinctiveWords = 15;

// Pages from a package the project installs anyway (libsecret-1-dev), then
// others when present. The index pages show
// web addresses in their text.
const char *const kDefaultPages[] = {
    "/usr/share/doc/libsecret-1/libsecret-using.html",
    "/usr/share/doc/libsecret-1/class.Service.html",
    "/usr/share/doc/libsecret-1/libsecret-c-examples.html",
    "/usr/share/doc/libsecret-1/index.html",
    "/usr/share/doc/libsecret-1/class.Item.html",
    "/usr/share/doc/valgrind/html/dist.readme-s390.html",
    "/usr/share/doc/libsecret-1/func.password_store.html",
    "/usr/share/doc/valgrind/html/QuickStart.html",
    "/usr/share/doc/python3/python-policy.html",
    "/usr/share/doc/libffi8/html/Introduction.html",
};

// Collects the words that lie wholly inside the window, in layout order.
const char kVisibleWordsScript[] = R"JS(
<script>
addEventListener('load', () => {
  const width = innerWidth, height = innerHeight, words = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || parent.closest('script,style,noscript,template')) continue;
    const style = getComputedStyle(parent);
    if (style.visibility !== 'visible' || parseFloat(style.opacity) === 0) continue;
    const pattern = /\S+/g;
    let match;
    while ((match = pattern.exec(node.data))) {
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      const box = range.getBoundingClientRect();
      if (box.width > 0 && box.height > 0 && box.top >= 0 && box.left >= 0 && box.bottom <= height && box.right <= width)
        words.push(match[0]);
    }
  }
  const out = document.createElement('pre');
  out.id = 'halvest-visible-words';
  out.textContent = words.join(' ');
  const all = document.createElement('pre');
  all.id = 'halvest-page-text';
  const labels = [...document.querySelectorAll('[placeholder],[alt],[title]')]
    .map((e) => [e.getAttribute('placeholder'), e.getAttribute('alt'), e.getAttribute('title')].join(' '));
  all.textContent = document.body.innerText + ' ' + labels.join(' ');
  document.documentElement.append(out, all);
});
</script>
)JS";

// A dark theme for pages that have none of their own; pages that have one
// get it through prefers-color-scheme.
const char kDarkStyle[] = R"CSS(
<style>
:root { color-scheme: dark; }
html, body { background: #1d1f23 !important; color: #d8d8d4 !important; }
body * { color: inherit !important; background-color: transparent !important; border-color: #444 !important; }
a, a * { color: #8ab4f8 !important; }
pre, code, pre *, code * { background-color: #282a2f !important; }
</style>
)CSS";

// One rendering of a page: theme, and device scale factor 1 or 2 on the same 1440×900 window.
struct Variant
{
    bool dark;
    int scale;
};

// One corpus image and its truth. truthWords drives recall; pageText is used only to judge whether
// summary words occur on the page.
struct Shot
{
    QString page;
    Variant variant;
    QString imagePath;
    QStringList truthWords; // as laid out inside the window
    QString pageText; // everything the page says, scrolled out of view or not
};

// What one reader returned for an image. The command line leaves summary and topics empty.
struct Reading
{
    QString text;
    QString summary;
    QStringList urls;
    QStringList topics;
    double ms = 0; // wall clock
    double cpuMs = 0; // processor time: what one core spends, however busy the machine
};

// Only time spent on the calling thread counts, so work the analyzer hands to other threads would
// not show in this figure.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Cumulative user plus system time of child processes that have ended and been waited for; callers
// subtract two readings to get one child's share.
double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

QString readAll(const QString &path)
{
    QFile file(path);
    // Gives an empty string when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The page with its base set back to where it lives, plus what the run needs.
QString wrapped(const QString &pagePath, const QString &extraHead)
{
    QString html = readAll(pagePath);
    const QString base
        = QStringLiteral("<base href=\"%1\">")
              .arg(QUrl::fromLocalFile(QFileInfo(pagePath).absolutePath() + QLatin1Char('/')).toString());
    static const QRegularExpression head(QStringLiteral("<head[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    const auto match = head.match(html);
    // The tags go right after the opening <head ...>, or at the very start when the page has no
    // head tag.
    const qsizetype at = match.hasMatch() ? match.capturedEnd() : 0;
    html.insert(at, base + extraHead);
    return html;
}

bool runChromium(const QStringList &arguments, QByteArray *output, QString *error)
{
    // Each run gets a fresh profile directory, removed when the function returns.
    QTemporaryDir profile;
    QProcess chromium;
    QStringList all = {QStringLiteral("--headless"),
                       QStringLiteral("--no-sandbox"),
                       QStringLiteral("--disable-gpu"),
                       QStringLiteral("--disable-quic"),
                       QStringLiteral("--no-first-run"),
                       QStringLiteral("--disable-background-networking"),
                       QStringLiteral("--disable-component-update"),
                       QStringLiteral("--disable-sync"),
                       QStringLiteral("--hide-scrollbars"),
                       QStringLiteral("--user-data-dir=") + profile.path()};
    all += arguments;
    chromium.start(QStringLiteral("/usr/bin/chromium"), all);
    // A run that exceeds 120 seconds or exits non-zero is reported with the last 400 bytes of its
    // error output.
    if (!chromium.waitForFinished(120'000) || chromium.exitCode() != 0) {
        *error
            = QStringLiteral("chromium failed: ") + QString::fromLocal8Bit(chromium.readAllStandardError().right(400));
        chromium.kill();
        return false;
    }
    if (output)
        *output = chromium.readAllStandardOutput();
    return true;
}

QString unescapeHtml(QString text)
{
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    // &amp; is replaced last, so "&amp;lt;" becomes the text "&lt;" and not "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

std::optional<Shot> makeShot(const QString &page, Variant variant, const QDir &work, QString *error)
{
    // For example "index-dark-2x" for the dark 2x rendering of index.html.
    const QString name = QStringLiteral("%1-%2-%3x")
                             .arg(QFileInfo(page).completeBaseName(), variant.dark ? "dark" : "light")
                             .arg(variant.scale);
    // A corpus kept by an earlier run (--keep) is read again as it is.
    const QString truthFile = work.filePath(name + QStringLiteral(".visible.txt"));
    const QString pageFile = work.filePath(name + QStringLiteral(".page.txt"));
    // The stored corpus is reused only when the image and both text files are present; otherwise
    // everything is made again.
    if (QFileInfo::exists(work.filePath(name + QStringLiteral(".png"))) && QFileInfo::exists(truthFile)
        && QFileInfo::exists(pageFile))
        return Shot{page, variant, work.filePath(name + QStringLiteral(".png")),
                    readAll(truthFile).split(QLatin1Char(' '), Qt::SkipEmptyParts), readAll(pageFile)};

    const QString style = variant.dark ? QString::fromLatin1(kDarkStyle) : QString();
    const QString shotHtml = work.filePath(name + QStringLiteral(".html"));
    const QString truthHtml = work.filePath(name + QStringLiteral("-truth.html"));
    if (!writeAll(shotHtml, wrapped(page, style).toUtf8())
        || !writeAll(truthHtml, wrapped(page, style + QString::fromLatin1(kVisibleWordsScript)).toUtf8())) {
        *error = QStringLiteral("cannot write to ") + work.path();
        return std::nullopt;
    }
    // Both Chromium runs use the same window and scale flags, so the dumped words come from the
    // same layout as the screenshot.
    QStringList common = {QStringLiteral("--window-size=1440,900"),
                          QStringLiteral("--force-device-scale-factor=%1").arg(variant.scale)};
    if (variant.dark)
        common.append(QStringLiteral("--force-dark-mode"));

    Shot shot{page, variant, work.filePath(name + QStringLiteral(".png")), {}, {}};
    if (!runChromium(common
                         + QStringList{QStringLiteral("--screenshot=") + shot.imagePath,
                                       QUrl::fromLocalFile(shotHtml).toString()},
                     nullptr, error))
        return std::nullopt;
    QByteArray dom;
    // The virtual time budget gives the load handler time to run before the DOM is dumped.
    if (!runChromium(common
                         + QStringList{QStringLiteral("--virtual-time-budget=3000"), QStringLiteral("--dump-dom"),
                                       QUrl::fromLocalFile(truthHtml).toString()},
                     &dom, error))
        return std::nullopt;
    static const QRegularExpression truth(QStringLiteral("<pre id=\"halvest-visible-words\">(.*?)</pre>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const auto match = truth.match(QString::fromUtf8(dom));
    if (!match.hasMatch()) {
        *error = QStringLiteral("no visible words for ") + page;
        return std::nullopt;
    }
    shot.truthWords = unescapeHtml(match.captured(1)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    static const QRegularExpression text(QStringLiteral("<pre id=\"halvest-page-text\">(.*?)</pre>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    // Only the visible words are required; when the page-text block is missing, pageText is simply
    // empty.
    shot.pageText = unescapeHtml(text.match(QString::fromUtf8(dom)).captured(1));
    // Saving the truth lets a later run with the same --keep directory skip both Chromium runs.
    if (!writeAll(truthFile, shot.truthWords.join(QLatin1Char(' ')).toUtf8())
        || !writeAll(pageFile, shot.pageText.toUtf8())) {
        *error = QStringLiteral("cannot write to ") + work.path();
        return std::nullopt;
    }
    return shot;
}

// Words as both sides are compared: lower case, two or more characters.
QSet<QString> wordSet(const QString &text)
{
    QSet<QString> words;
    for (const QString &word : TextWords::words(text)) {
        // One-character words are dropped on both sides of every comparison.
        if (word.size() >= 2)
            words.insert(word);
    }
    return words;
}

double recall(const QSet<QString> &truth, const QSet<QString> &found)
{
    // An empty truth counts as full recall, so a shot with no key words does not pull the figures
    // down.
    if (truth.isEmpty())
        return 1.0;
    qsizetype hit = 0;
    for (const QString &word : truth)
        hit += found.contains(word) ? 1 : 0;
    // For example, 3 of 4 truth words found gives 0.75.
    return double(hit) / double(truth.size());
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the middle pair: {1, 3, 5, 7} gives 4.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    // An empty list gives 0 rather than dividing by zero.
    return values.empty() ? 0 : sum / double(values.size());
}

// Each page's words that are frequent on it and rare on the other pages.
QHash<QString, QSet<QString>> distinctiveWords(const QHash<QString, QStringList> &pageWords)
{
    QHash<QString, int> pagesWith;
    for (const QStringList &words : pageWords) {
        // Document frequency counts every word once per page, informative or not.
        for (const QString &word : QSet<QString>(words.begin(), words.end()))
            ++pagesWith[word];
    }
    QHash<QString, QSet<QString>> result;
    for (auto it = pageWords.constBegin(); it != pageWords.constEnd(); ++it) {
        QHash<QString, int> counts;
        for (const QString &word : it.value()) {
            if (TextWords::isInformative(word))
                ++counts[word];
        }
        QVector<QPair<double, QString>> scored;
        for (auto c = counts.constBegin(); c != counts.constEnd(); ++c)
            scored.append({c.value() * std::log(double(pageWords.size() + 1) / pagesWith.value(c.key())), c.key()});
        std::sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
            // Equal scores are ordered alphabetically, so the chosen words are the same on every
            // run.
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        QSet<QString> top;
        for (qsizetype i = 0; i < scored.size() && top.size() < kDistinctiveWords; ++i)
            top.insert(scored[i].second);
        result.insert(it.key(), top);
    }
    return result;
}

std::optional<Reading> readWithService(const Analyzer &analyzer, const QString &imagePath)
{
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QElapsedTimer timer;
    // The timers cover only analyze(), not reading the file.
    timer.start();
    const double cpuStart = threadCpuMs();
    const auto analysis = analyzer.analyze(bytes);
    const double cpu = threadCpuMs() - cpuStart;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!analysis)
        return std::nullopt;
    return Reading{analysis->ocrText, analysis->summary, analysis->urls, analysis->topics, ms, cpu};
}

// The command line as a person runs it: one process per image, model loaded
// each time, one core.
std::optional<Reading> readWithCommandLine(const QString &imagePath)
{
    QProcess tesseract;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Limits Tesseract's OpenMP threads to one, so its processor time compares with one core.
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tesseract.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = childrenCpuMs();
    tesseract.start(QStringLiteral("tesseract"), {imagePath, QStringLiteral("stdout")});
    // A run over 300 seconds or a non-zero exit makes the image unreadable and ends the benchmark.
    if (!tesseract.waitForFinished(300'000) || tesseract.exitCode() != 0)
        return std::nullopt;
    // Wall time includes process start-up and model loading, since each image runs a new process.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const double cpu = childrenCpuMs() - cpuStart;
    const QString text = QString::fromUtf8(tesseract.readAllStandardOutput());
    // URLs are taken from the plain text with the same extractor the service uses, so both sides
    // are judged alike.
    return Reading{text, QString(), UrlExtractor::extract(text), {}, ms, cpu};
}

QString percent(double share)
{
    // One decimal place: 0.1234 gives "12.3".
    return QString::number(share * 100.0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    restartWithSingleThreadedOcr(argv);
    QCoreApplication app(argc, argv);

    QStringList pages;
    QString keep;
    // Caps only the default pages; pages named on the command line are all used.
    int maxPages = 6;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // A --keep or --pages with no value after it falls through and is taken as a page path.
        if (arguments[i] == QLatin1String("--keep") && i + 1 < arguments.size())
            keep = arguments[++i];
        else if (arguments[i] == QLatin1String("--pages") && i + 1 < arguments.size())
            maxPages = arguments[++i].toInt();
        else
            pages.append(arguments[i]);
    }
    if (pages.isEmpty()) {
        for (const char *page : kDefaultPages) {
            // Pages not present on this machine are skipped, and the first maxPages that are
            // present are used.
            if (QFileInfo::exists(QString::fromLatin1(page)) && pages.size() < maxPages)
                pages.append(QString::fromLatin1(page));
        }
    }
    if (pages.isEmpty()) {
        std::fprintf(stderr, "no HTML documentation found under /usr/share/doc\n");
        return 1;
    }

    QTemporaryDir temporary;
    // Without --keep the corpus lives in a temporary directory removed at exit. mkpath creates a
    // --keep directory that does not exist yet.
    const QDir work(keep.isEmpty() ? temporary.path() : keep);
    QDir().mkpath(work.path());

    std::printf("making the corpus from %lld pages (light, dark) x (1x, 2x) ...\n",
                static_cast<long long>(pages.size()));
    std::fflush(stdout);
    QVector<Shot> shots;
    for (const QString &page : std::as_const(pages)) {
        // Four renderings per page, so 6 pages make 24 images. A single failure ends the run with
        // exit code 1.
        for (const Variant variant : {Variant{false, 1}, Variant{true, 1}, Variant{false, 2}, Variant{true, 2}}) {
            QString error;
            auto shot = makeShot(page, variant, work, &error);
            if (!shot) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            shots.append(*shot);
        }
    }

    // Distinctive words from the light 1x layout of each page.
    QHash<QString, QStringList> pageWords;
    for (const Shot &shot : std::as_const(shots)) {
        // Only the light 1x rendering is used, so each page counts once when document frequency is
        // computed.
        if (!shot.variant.dark && shot.variant.scale == 1)
            pageWords.insert(shot.page, TextWords::words(shot.truthWords.join(QLatin1Char(' '))));
    }
    const auto distinctive = distinctiveWords(pageWords);

    // The warm-up reading below is discarded and not part of any figure.
    const Analyzer analyzer;
    // The first call loads the model; the service keeps it loaded.
    readWithService(analyzer, shots.first().imagePath);

    // Per-reader results, one entry per image; cpu2x holds only the 2x images.
    struct Figures
    {
        std::vector<double> recallLight, recallDark, distinctive, ms, cpu, cpu2x;
        qsizetype urlsTruth = 0, urlsFound = 0;
    };
    Figures service, commandLine;
    qsizetype summaryWords = 0, summaryNotOnPage = 0;
    // Summary words that were not found on the page, printed after the totals.
    QStringList garbage;

    std::printf("\n%-34s %-8s %8s %8s %9s %9s %8s %8s\n", "image", "", "recall", "(cli)", "distinct", "(cli)", "cpu ms",
                "(cli)");
    for (const Shot &shot : std::as_const(shots)) {
        const auto ours = readWithService(analyzer, shot.imagePath);
        const auto theirs = readWithCommandLine(shot.imagePath);
        if (!ours || !theirs) {
            std::fprintf(stderr, "could not read %s\n", qPrintable(shot.imagePath));
            return 1;
        }
        const QString truthText = shot.truthWords.join(QLatin1Char(' '));
        const QSet<QString> truth = wordSet(truthText);
        const double r = recall(truth, wordSet(ours->text));
        const double rc = recall(truth, wordSet(theirs->text));
        // The key words are limited to those visible in this rendering, so words outside the
        // window do not count against either reader.
        const QSet<QString> key = distinctive.value(shot.page) & truth;
        const double d = recall(key, wordSet(ours->text));
        const double dc = recall(key, wordSet(theirs->text));
        (shot.variant.dark ? service.recallDark : service.recallLight).push_back(r);
        (shot.variant.dark ? commandLine.recallDark : commandLine.recallLight).push_back(rc);
        service.distinctive.push_back(d);
        commandLine.distinctive.push_back(dc);
        service.ms.push_back(ours->ms);
        commandLine.ms.push_back(theirs->ms);
        service.cpu.push_back(ours->cpuMs);
        commandLine.cpu.push_back(theirs->cpuMs);
        if (shot.variant.scale == 2) {
            service.cpu2x.push_back(ours->cpuMs);
            commandLine.cpu2x.push_back(theirs->cpuMs);
        }

        // A summary word counts as on the page if it appears anywhere in the page text, scrolled
        // out of view or not. Every summary word adds to the total, but only words of two or more
        // characters can be flagged.
        const QSet<QString> onPage = wordSet(shot.pageText) | truth;
        for (const QString &word : TextWords::words(ours->summary)) {
            ++summaryWords;
            if (!onPage.contains(word) && word.size() >= 2) {
                ++summaryNotOnPage;
                garbage.append(word);
            }
        }
        // Truth URLs come from the visible words through the same extractor. A match needs the
        // exact same string in the reader's list.
        const QStringList truthUrls = UrlExtractor::extract(truthText);
        for (const QString &url : truthUrls) {
            ++service.urlsTruth;
            ++commandLine.urlsTruth;
            service.urlsFound += ours->urls.contains(url) ? 1 : 0;
            commandLine.urlsFound += theirs->urls.contains(url) ? 1 : 0;
        }

        std::printf(
            "%-34s %-8s %7s%% %7s%% %8s%% %8s%% %8.0f %8.0f\n",
            qPrintable(QFileInfo(shot.page).completeBaseName().left(34)),
            qPrintable(QStringLiteral("%1 %2x").arg(shot.variant.dark ? "dark" : "light").arg(shot.variant.scale)),
            qPrintable(percent(r)), qPrintable(percent(rc)), qPrintable(percent(d)), qPrintable(percent(dc)),
            ours->cpuMs, theirs->cpuMs);
        // With --keep, each image's summary, topics and missed URLs are printed as well.
        if (!keep.isEmpty()) {
            std::printf("    summary: %s\n    topics: %s\n", qPrintable(ours->summary),
                        qPrintable(ours->topics.join(QLatin1String(", "))));
            for (const QString &url : truthUrls) {
                if (!ours->urls.contains(url))
                    std::printf("    URL not found: %s\n", qPrintable(url));
            }
            if (!truthUrls.isEmpty())
                std::printf("    URLs read: %s\n", qPrintable(ours->urls.join(QLatin1Char(' '))));
        }
        std::fflush(stdout);
    }

    // The time ratio compares medians of processor time, not of wall time.
    const double serviceMs = median(service.cpu), cliMs = median(commandLine.cpu);
    std::printf("\n%-48s %10s %10s\n", "", "service", "tesseract");
    std::printf("%-48s %9s%% %9s%%\n", "visible-word recall, light theme (mean)",
                qPrintable(percent(mean(service.recallLight))), qPrintable(percent(mean(commandLine.recallLight))));
    std::printf("%-48s %9s%% %9s%%\n", "visible-word recall, dark theme (mean)",
                qPrintable(percent(mean(service.recallDark))), qPrintable(percent(mean(commandLine.recallDark))));
    std::printf("%-48s %9s%% %9s%%\n", "distinctive-word recall (median)",
                qPrintable(percent(median(service.distinctive))), qPrintable(percent(median(commandLine.distinctive))));
    std::printf("%-48s %10.0f %10.0f\n", "processor ms per image (median, one core)", serviceMs, cliMs);
    std::printf("%-48s %10.0f %10.0f\n", "processor ms per 2880x1800 image (median)", median(service.cpu2x),
                median(commandLine.cpu2x));
    // The slowest value is reported as 0 when there were no 2x images.
    std::printf("%-48s %10.0f %10.0f\n", "processor ms per 2880x1800 image (slowest)",
                service.cpu2x.empty() ? 0.0 : *std::max_element(service.cpu2x.begin(), service.cpu2x.end()),
                commandLine.cpu2x.empty() ? 0.0
                                          : *std::max_element(commandLine.cpu2x.begin(), commandLine.cpu2x.end()));
    std::printf("%-48s %10.0f %10.0f\n", "wall ms per image (median, shared machine)", median(service.ms),
                median(commandLine.ms));
    // For example, 800 ms against 1600 ms prints 0.50. It prints 0 when the command line's median
    // is 0.
    std::printf("%-48s %10.2f\n", "time ratio service / command line", cliMs > 0 ? serviceMs / cliMs : 0.0);
    // The share of summary words not on the page is reported as 0 when the summaries had no words.
    std::printf("%-48s %9s%%   (%lld of %lld words)\n", "summary words not on the page",
                qPrintable(percent(summaryWords ? double(summaryNotOnPage) / double(summaryWords) : 0.0)),
                static_cast<long long>(summaryNotOnPage), static_cast<long long>(summaryWords));
    if (!garbage.isEmpty())
        std::printf("    %s\n", qPrintable(garbage.join(QLatin1String(", "))));
    std::printf("%-48s %5lld of %-3lld %5lld of %lld\n", "visible URLs found",
                static_cast<long long>(service.urlsFound), static_cast<long long>(service.urlsTruth),
                static_cast<long long>(commandLine.urlsFound), static_cast<long long>(commandLine.urlsTruth));
    return 0;
}
