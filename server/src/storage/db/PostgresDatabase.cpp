#include "storage/db/PostgresDatabase.h"

#include "storage/db/DatabaseSetting.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QVarLengthArray>
#include <algorithm>
#include <cerrno>
#include <libpq-fe.h>
#include <poll.h>
#include <vector>

namespace {

// Type OIDs of the parameters sent with a type; text goes untyped, so the
// server reads it as the column or function it meets expects.
constexpr Oid kInt8Oid = 20;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kByteaOid = 17;

// A server that does not answer a connection attempt within this is
// reported rather than waited on for ever.
constexpr int kConnectTimeoutSeconds = 10;

// libpq's messages end in a newline and may span lines; the log wants one.
QString oneLine(const QString &message)
{
    return message.trimmed().replace(QLatin1Char('\n'), QLatin1String("; "));
}

QString oneLine(const char *message)
{
    return oneLine(QString::fromUtf8(message));
}

// The SQLSTATE the server answered a connection attempt with, from libpq's
// verbose message ("FATAL:  28P01: password authentication failed ...");
// empty when no server answered. The code is the same in every language the
// server may speak; its words are not.
QString sqlStateOf(const QString &verboseMessage)
{
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    QString last;
    for (auto it = code.globalMatch(verboseMessage); it.hasNext();)
        last = it.next().captured(1);
    return last;
}

// The verbose message as libpq would have put it by default: without the
// code and the line of the server's source that raised it.
QString withoutVerboseParts(QString verboseMessage)
{
    static const QRegularExpression location(QStringLiteral("\n[^\n:]+:  [^\n]*, [^\n]*:\\d+(?=\n|$)"));
    static const QRegularExpression code(QStringLiteral("(:  )[0-9A-Z]{5}: "));
    return verboseMessage.remove(location).replace(code, QStringLiteral("\\1"));
}

// Invalid authorization (a wrong password, no such role, a rule in
// pg_hba.conf), no such database, no CONNECT right.
bool isRefusal(const QString &sqlState)
{
    return sqlState.startsWith(QLatin1String("28")) || sqlState == QLatin1String("3D000")
        || sqlState == QLatin1String("42501");
}

struct PgResultDeleter
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

bool succeeded(const PGresult *result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

} // namespace

class PostgresStatement final : public StatementBackend
{
public:
    PostgresStatement(PostgresDatabase &db, const char *sql)
        : m_db(db)
        , m_sql(PostgresDatabase::toServerSql(sql))
    { }

    bool isValid() const override { return !m_sql.isEmpty(); }
    void bindText(int index, const QString &text) override { set(index, text.toUtf8(), 0, 0); }
    void bindInt(int index, qint64 value) override { set(index, QByteArray::number(value), kInt8Oid, 0); }
    void bindReal(int index, double value) override { set(index, QByteArray::number(value, 'g', 17), kFloat8Oid, 0); }
    void bindBlob(int index, const QByteArray &bytes) override
    {
        if (bytes.isNull())
            bindNull(index);
        else
            set(index, bytes, kByteaOid, 1);
    }
    void bindNull(int index) override { set(index, QByteArray(), 0, 0); }

    bool next() override
    {
        if (!m_result) {
            if (!run())
                return false;
            m_row = 0;
        } else {
            ++m_row;
        }
        return m_row < PQntuples(m_result.get());
    }

    bool exec() override
    {
        m_result.reset();
        if (!run())
            return false;
        const char *count = PQcmdTuples(m_result.get());
        m_changes = count && *count ? QByteArray(count).toLongLong() : 0;
        return true;
    }

    void reset() override
    {
        m_result.reset();
        m_params.clear();
        m_failed = false;
        m_changes = 0;
    }

    qint64 changes() const override { return m_changes; }

    std::optional<QString> optionalText(int column) const override
    {
        if (isNull(column))
            return std::nullopt;
        const int row = m_row;
        return QString::fromUtf8(PQgetvalue(m_result.get(), row, column), PQgetlength(m_result.get(), row, column));
    }

    qint64 int64(int column) const override
    {
        if (isNull(column))
            return 0;
        const char *value = PQgetvalue(m_result.get(), m_row, column);
        // Comparisons come back as booleans; SQLite gives 1 and 0.
        if (value[0] == 't' && value[1] == '\0')
            return 1;
        if (value[0] == 'f' && value[1] == '\0')
            return 0;
        return QByteArray(value).toLongLong();
    }

    double real(int column) const override
    {
        return isNull(column) ? 0.0 : QByteArray(PQgetvalue(m_result.get(), m_row, column)).toDouble();
    }

    QByteArray blob(int column) const override
    {
        if (isNull(column))
            return {};
        size_t length = 0;
        unsigned char *bytes = PQunescapeBytea(
            reinterpret_cast<const unsigned char *>(PQgetvalue(m_result.get(), m_row, column)), &length);
        if (!bytes)
            return {};
        QByteArray copy(reinterpret_cast<const char *>(bytes), qsizetype(length));
        PQfreemem(bytes);
        return copy;
    }

    bool isNull(int column) const override
    {
        return !m_result || m_row < 0 || m_row >= PQntuples(m_result.get()) || column >= PQnfields(m_result.get())
            || PQgetisnull(m_result.get(), m_row, column);
    }

    bool failed() const override { return m_failed; }

private:
    struct Param
    {
        QByteArray value; // null: SQL NULL
        Oid type = 0;
        int format = 0;
    };

    void set(int index, const QByteArray &value, Oid type, int format)
    {
        if (index < 1 || index > 65535) {
            m_failed = true;
            return;
        }
        if (int(m_params.size()) < index)
            m_params.resize(size_t(index));
        m_params[size_t(index - 1)] = Param{value, type, format};
    }

    bool run()
    {
        // A statement whose values did not all bind must not run with the ones that did.
        if (m_failed || m_sql.isEmpty() || !m_db.ensureConnected()) {
            m_failed = true;
            return false;
        }
        const int count = int(m_params.size());
        QVarLengthArray<const char *, 16> values(count);
        QVarLengthArray<int, 16> lengths(count);
        QVarLengthArray<int, 16> formats(count);
        QVarLengthArray<Oid, 16> types(count);
        for (int i = 0; i < count; ++i) {
            const Param &param = m_params[size_t(i)];
            values[i] = param.value.isNull() ? nullptr : param.value.constData();
            lengths[i] = int(param.value.size());
            formats[i] = param.format;
            types[i] = param.type;
        }
        m_result.reset(PQexecParams(m_db.m_conn, m_sql.constData(), count, types.data(), values.data(), lengths.data(),
                                    formats.data(), 0));
        const bool ok = m_result && succeeded(m_result.get());
        m_db.noteResult(m_result.get(), ok);
        if (!ok) {
            m_failed = true;
            m_result.reset();
        }
        return ok;
    }

    PostgresDatabase &m_db;
    QByteArray m_sql;
    std::vector<Param> m_params;
    ResultPtr m_result;
    int m_row = -1;
    qint64 m_changes = 0;
    bool m_failed = false;
};

std::unique_ptr<PostgresDatabase> PostgresDatabase::connect(const QString &conninfo, QString *error, Failure *failure)
{
    Failure ignored;
    Failure &why = failure ? *failure : ignored;
    why = Failure::Unreachable;
    const QByteArray info = conninfo.toUtf8();
    // The archive's text is UTF-8 whatever the server's default. The
    // timeout is libpq's when it reconnects (PQreset); this first connection
    // keeps the same one itself.
    const QByteArray timeout = QByteArray::number(kConnectTimeoutSeconds);
    const char *keywords[] = {"dbname", "client_encoding", "connect_timeout", "application_name", nullptr};
    const char *values[] = {info.constData(), "UTF8", timeout.constData(), "halvest-server", nullptr};
    // Connected step by step rather than at once, so the server's error
    // comes with its code: only that tells a refusal from an outage.
    PGconn *conn = PQconnectStartParams(keywords, values, 1);
    if (!conn) {
        *error = QStringLiteral("out of memory");
        return nullptr;
    }
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    const QDeadlineTimer deadline{qint64(kConnectTimeoutSeconds) * 1000};
    PostgresPollingStatusType state = PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    bool timedOut = false;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        if (deadline.hasExpired()) {
            timedOut = true;
            break;
        }
        pollfd socket{PQsocket(conn), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (socket.fd >= 0 && (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING)) {
            const int ready = ::poll(&socket, 1, int(std::max<qint64>(0, deadline.remainingTime())));
            if (ready == 0)
                continue;
            if (ready < 0 && errno != EINTR)
                break;
        }
        state = PQconnectPoll(conn);
    }
    if (state != PGRES_POLLING_OK) {
        const QString verbose = QString::fromUtf8(PQerrorMessage(conn));
        if (timedOut) {
            *error = QStringLiteral("no answer within %1 seconds").arg(kConnectTimeoutSeconds);
        } else {
            *error = DatabaseSetting::scrubbed(oneLine(withoutVerboseParts(verbose)), conninfo);
            if (PQconnectionNeedsPassword(conn) || isRefusal(sqlStateOf(verbose)))
                why = Failure::Refused;
        }
        PQfinish(conn);
        return nullptr;
    }
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
    // Notices ("already exists, skipping") are for people at a prompt.
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    return std::unique_ptr<PostgresDatabase>(new PostgresDatabase(conn, conninfo));
}

PostgresDatabase::~PostgresDatabase()
{
    PQfinish(m_conn);
}

QByteArray PostgresDatabase::toServerSql(const char *sql)
{
    QByteArray out;
    char quote = 0;
    for (const char *p = sql; *p; ++p) {
        const char c = *p;
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?' && p[1] >= '0' && p[1] <= '9') {
            out += '$';
            continue;
        }
        out += c;
    }
    return out;
}

std::unique_ptr<StatementBackend> PostgresDatabase::prepare(const char *sql)
{
    return std::make_unique<PostgresStatement>(*this, sql);
}

bool PostgresDatabase::ensureConnected()
{
    if (PQstatus(m_conn) == CONNECTION_OK && !m_lost) {
        // Closed by a server that restarted while this connection sat idle
        // (in the pool, or with no traffic): nothing was sent on it, so a new
        // one may take the statement, rather than the request failing for a
        // connection no one was using.
        if (m_inTransaction || !closedWhileIdle())
            return true;
    } else if (m_inTransaction) {
        ++m_losses;
        m_error = QStringLiteral("the connection to the database was lost in a transaction");
        return false;
    }
    PQreset(m_conn);
    if (PQstatus(m_conn) == CONNECTION_OK) {
        m_lost = false;
        return true;
    }
    ++m_losses;
    m_error = DatabaseSetting::scrubbed(oneLine(PQerrorMessage(m_conn)), m_conninfo);
    return false;
}

bool PostgresDatabase::closedWhileIdle()
{
    // An idle connection has nothing to read unless the server said
    // goodbye (its last message, then the end of the stream) or sent a
    // notice; a few reads tell the two apart without waiting.
    for (int i = 0; i < 4; ++i) {
        pollfd socket{PQsocket(m_conn), POLLIN, 0};
        if (socket.fd < 0)
            return true;
        if (::poll(&socket, 1, 0) <= 0)
            return false;
        if (!PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK)
            return true;
    }
    return false;
}

void PostgresDatabase::noteResult(const pg_result *result, bool ok)
{
    if (ok)
        return;
    m_error = DatabaseSetting::scrubbed(oneLine(PQerrorMessage(m_conn)), m_conninfo);
    // libpq may still call a connection whose server hung up "OK". An error
    // without a server's SQLSTATE, a connection exception (08) or an
    // operator intervention (57P: shutdown, crash) means the connection is
    // gone; the next statement outside a transaction opens a new one.
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    m_sqlState = state ? QString::fromLatin1(state) : QString();
    if (PQstatus(m_conn) != CONNECTION_OK || !state || qstrncmp(state, "08", 2) == 0
        || qstrncmp(state, "57P", 3) == 0) {
        ++m_losses;
        m_lost = true;
    }
}

bool PostgresDatabase::exec(const char *sql, QString *error)
{
    const QByteArray text(sql);
    const bool ends = text == "COMMIT" || text == "ROLLBACK";
    bool ok = false;
    if (ensureConnected()) {
        const ResultPtr result(PQexec(m_conn, sql));
        ok = result && succeeded(result.get());
        // COMMIT of a transaction in which a statement failed "succeeds" by
        // rolling back: the caller must hear that nothing was written.
        if (ok && text == "COMMIT" && qstrcmp(PQcmdStatus(result.get()), "COMMIT") != 0) {
            ok = false;
            m_error = QStringLiteral("the transaction was rolled back");
            if (error)
                *error = m_error;
            m_inTransaction = false;
            return false;
        }
        noteResult(result.get(), ok);
    }
    if (ends)
        m_inTransaction = false;
    if (!ok && error)
        *error = m_error;
    return ok;
}

bool PostgresDatabase::begin(QString *error)
{
    if (!exec("BEGIN", error))
        return false;
    m_inTransaction = true;
    return true;
}

QString PostgresDatabase::errorMessage() const
{
    return m_error;
}

bool PostgresDatabase::isReachable()
{
    if (m_inTransaction)
        return PQstatus(m_conn) == CONNECTION_OK && !m_lost;
    return ensureConnected();
}
