#include "storage/db/PostgresDatabase.h"

#include <QVarLengthArray>
#include <libpq-fe.h>
#include <vector>

namespace {

// Type OIDs of the parameters sent with a type; text goes untyped, so the
// server reads it as the column or function it meets expects.
constexpr Oid kInt8Oid = 20;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kByteaOid = 17;

// libpq's messages end in a newline and may span lines; the log wants one.
QString oneLine(const char *message)
{
    return QString::fromUtf8(message).trimmed().replace(QLatin1Char('\n'), QLatin1String("; "));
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
        m_db.noteResult(ok);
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

std::unique_ptr<PostgresDatabase> PostgresDatabase::connect(const QString &conninfo, QString *error)
{
    const QByteArray info = conninfo.toUtf8();
    // The archive's text is UTF-8 whatever the server's default, and a server
    // that does not answer is reported rather than waited on for ever.
    const char *keywords[] = {"dbname", "client_encoding", "connect_timeout", "application_name", nullptr};
    const char *values[] = {info.constData(), "UTF8", "10", "halvest-server", nullptr};
    PGconn *conn = PQconnectdbParams(keywords, values, 1);
    if (!conn) {
        *error = QStringLiteral("out of memory");
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        *error = oneLine(PQerrorMessage(conn));
        PQfinish(conn);
        return nullptr;
    }
    // Notices ("already exists, skipping") are for people at a prompt.
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    return std::unique_ptr<PostgresDatabase>(new PostgresDatabase(conn));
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
    if (PQstatus(m_conn) == CONNECTION_OK)
        return true;
    if (m_inTransaction) {
        ++m_losses;
        m_error = QStringLiteral("the connection to the database was lost in a transaction");
        return false;
    }
    PQreset(m_conn);
    if (PQstatus(m_conn) == CONNECTION_OK)
        return true;
    ++m_losses;
    m_error = oneLine(PQerrorMessage(m_conn));
    return false;
}

void PostgresDatabase::noteResult(bool ok)
{
    if (ok)
        return;
    m_error = oneLine(PQerrorMessage(m_conn));
    if (PQstatus(m_conn) != CONNECTION_OK)
        ++m_losses;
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
        noteResult(ok);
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
        return PQstatus(m_conn) == CONNECTION_OK;
    return ensureConnected();
}
