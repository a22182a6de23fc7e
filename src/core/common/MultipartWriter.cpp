/*
 * Writes each part straight into one growing body in call order, so the caller arranges the parts
 * and finishes with appendClosing.
 */
#include "MultipartWriter.h"

#include <QUuid>

MultipartWriter::MultipartWriter(QString boundary)
    : m_boundary(std::move(boundary))
{ }

QString MultipartWriter::newBoundary()
{
    // WithoutBraces gives 36 characters, 32 hex digits and four hyphens, upper-cased here.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray MultipartWriter::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary.toUtf8();
}

void MultipartWriter::appendFile(const QString &name, const QString &filename, const QString &mimeType,
                                 const QByteArray &data)
{
    m_body += "--" + m_boundary.toUtf8() + "\r\n";
    m_body
        += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"; filename=\"" + filename.toUtf8() + "\"\r\n";
    m_body += "Content-Type: " + mimeType.toUtf8() + "\r\n\r\n";
    // No CRLF follows the data; appendLineBreak adds one where the request needs it.
    m_body += data;
}

void MultipartWriter::appendLineBreak()
{
    m_body += "\r\n";
}

void MultipartWriter::appendField(const QString &name, const QString &value)
{
    m_body += "--" + m_boundary.toUtf8() + "\r\n";
    m_body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
    m_body += value.toUtf8();
    m_body += "\r\n";
}

void MultipartWriter::appendClosing()
{
    // The two trailing hyphens mark the last boundary.
    m_body += "--" + m_boundary.toUtf8() + "--\r\n";
}
