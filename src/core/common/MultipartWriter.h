#pragma once

#include <QByteArray>
#include <QString>

// Builds multipart/form-data bodies byte for byte the way the archive service
// expects them. The caller decides whether the file part is followed by CRLF
// (the upload does it, the analysis request does not) through closing().
class MultipartWriter
{
public:
    explicit MultipartWriter(QString boundary);

    // A boundary of the service's form: a fresh upper-case UUID, no braces.
    static QString newBoundary();

    const QString &boundary() const { return m_boundary; }
    QByteArray contentType() const;

    // "--B" CRLF, disposition with file name, Content-Type, blank line, data.
    void appendFile(const QString &name, const QString &filename, const QString &mimeType, const QByteArray &data);
    // Ends the previous part's data with CRLF.
    void appendLineBreak();
    // "--B" CRLF, disposition, blank line, value, CRLF.
    void appendField(const QString &name, const QString &value);
    // "--B--" CRLF.
    void appendClosing();

    const QByteArray &body() const { return m_body; }

private:
    QString m_boundary;
    QByteArray m_body;
};
