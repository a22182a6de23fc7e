#include "FileCopy.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileCopy {

namespace {

class Fd
{
public:
    explicit Fd(int fd)
        : m_fd(fd)
    { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd;
};

QString describe(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool readWriteLoop(int from, int to, int *error)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w = ::write(to, buffer + written, size_t(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                *error = errno;
                return false;
            }
            written += w;
        }
    }
}

bool copyContents(int from, int to, int *error)
{
    for (;;) {
        // Offsets are the descriptors' own, so a fallback carries on where the
        // in-kernel copy stopped.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (n == 0)
            return true;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Kernels and file systems refuse the in-kernel copy for many reasons
        // (EXDEV, ENOSYS, EOPNOTSUPP, EINVAL on some overlays and FUSE, EPERM
        // under seccomp): a plain copy still works there, and a real read
        // error shows up again in it.
        return readWriteLoop(from, to, error);
    }
}

} // namespace

bool copyFile(const QString &source, const QString &target, QString *error)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    auto fail = [error](int code) {
        if (error)
            *error = describe(code);
        return false;
    };

    // Non-blocking, so a FIFO in the database's place cannot hang the open;
    // it has no effect on the regular files that get past the check below.
    const Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.isValid())
        return fail(errno);
    struct stat status
    { };
    if (::fstat(in.get(), &status) != 0)
        return fail(errno);
    // A directory or a device opens fine but is no database to copy.
    if (!S_ISREG(status.st_mode))
        return fail(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);

    const Fd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.isValid())
        return fail(errno);
    int code = 0;
    if (!copyContents(in.get(), out.get(), &code)) {
        ::unlink(to.constData());
        return fail(code);
    }
    return true;
}

} // namespace FileCopy
