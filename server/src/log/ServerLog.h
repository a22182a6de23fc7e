#pragma once

#include <QString>
#include <QStringView>

// The service's log: plain timestamped lines on stderr and, once opened, in a
// file that is rotated by size. One write per line, so lines from worker
// threads never interleave. Never given a token, cookie or query string, and
// never more than a short piece of anything a request supplied.
//
// Under systemd, when JOURNAL_STREAM names the file stderr is, every line
// goes to stderr for the journal as well as to the file: with its priority as
// a "<N>" prefix and without a timestamp of its own, the journal has one.
namespace ServerLog {

inline constexpr int kMaxRequestText = 300;
inline constexpr qint64 kDefaultMaxFileBytes = 10 * 1024 * 1024;
inline constexpr int kDefaultKeptFiles = 3;

// A line beginning with "warning: " is a warning to the journal, all others
// are notices of what happened.
void line(const QString &text);
// A line carrying a secret (a sign-in link): written to the file, readable by
// the owner alone, and to a terminal, but never to the journal, which others
// (the adm group) may read; the journal gets journalText instead. Without a
// file the line goes to stderr, its only place.
void secretLine(const QString &text, const QString &journalText);

// From now on lines go to path as well (readable by the owner only). When it
// would grow past maxBytes it becomes path.1, path.1 becomes path.2 and so on;
// keptFiles older files are kept.
bool openFile(const QString &path, qint64 maxBytes, int keptFiles, QString *error);
// Whether lines go to stderr as well while a file is open (they do until
// this is called). A terminal should see them; a redirection to a plain file
// would grow without bound. The journal always gets them.
void setEchoToStderr(bool echo);
// Whether stderr is the journal: JOURNAL_STREAM holds the device and inode
// numbers of the stream systemd connected, and stderr is still that stream.
bool stderrIsJournal();
void closeFile();

// Request-supplied text as it may appear in a line: at most maxChars of it,
// with a note of how much was left out.
QString clip(QStringView text, int maxChars = kMaxRequestText);

// Warnings of Qt and the libraries it wraps (image decoders among them) go
// through the log too, with a timestamp and clipped.
void takeQtMessages();

} // namespace ServerLog
