#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <functional>

// Image files are shared by content between accounts, and removed once no
// row holds them. An upload writes its file before its row exists (a row
// never points at a missing file), so between the two the file is held by
// nothing the database knows of: a removal of another account holding the
// same image would take it away under the upload. An upload holds its image
// here for that time; a removal leaves held images alone and the upload,
// should it store nothing, lets go of the file itself.
class ImageHolds
{
public:
    class Hold
    {
    public:
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&) = delete;
        Hold(const Hold &) = delete;
        ~Hold();

    private:
        friend class ImageHolds;
        Hold(ImageHolds *holds, QString sha256);
        ImageHolds *m_holds;
        QString m_sha256;
    };

    // Waits while a removal is deciding about this image, so the file the
    // caller then writes is not one that removal is about to delete.
    Hold hold(const QString &sha256);

    // Runs forget() unless an upload holds the image; holds wait meanwhile.
    void forgetUnlessHeld(const QString &sha256, const std::function<void()> &forget);

private:
    void release(const QString &sha256);

    QMutex m_mutex;
    QHash<QString, int> m_held;
};
