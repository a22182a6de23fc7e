#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// A strict multipart/form-data reader (RFC 7578 on RFC 2046 framing). It
// accepts what a careful client writes and refuses anything ambiguous: a
// missing or malformed boundary, a body that does not start with it, a part
// without a form-data name, a field name used twice, a body cut off before the
// closing delimiter. Content is returned byte for byte.
class MultipartParser
{
public:
    struct Part
    {
        QString name;
        std::optional<QString> filename; // present only for file parts
        QByteArray contentType; // empty when the part has none
        QByteArray data;
    };

    // The boundary of a "multipart/form-data; boundary=..." header value.
    static std::optional<QByteArray> boundaryOf(const QByteArray &contentType, QString *error);

    // none with *error set when the body is not a complete, well-formed form.
    static std::optional<QList<Part>> parse(const QByteArray &contentType, const QByteArray &body, QString *error);

    // The first part with this name, or nullptr.
    static const Part *find(const QList<Part> &parts, const QString &name);
};
