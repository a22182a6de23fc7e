#include "analysis/OcrThreads.h"

#include <QtGlobal>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The kernel names a process after the file it was started from, so a
// restart through /proc/self/exe would be called "exe" and no longer be
// found by name (pgrep, systemctl status, top).
void keepName(const char *argv0)
{
    const char *slash = std::strrchr(argv0, '/');
    prctl(PR_SET_NAME, slash ? slash + 1 : argv0, 0, 0, 0);
}

} // namespace

void restartWithSingleThreadedOcr(char **argv)
{
    if (qEnvironmentVariableIsSet("OMP_THREAD_LIMIT")) {
        if (argv[0])
            keepName(argv[0]);
        return;
    }
    setenv("OMP_THREAD_LIMIT", "1", 1);
    // The program's own file by its real name; /proc/self/exe only when that
    // is gone (replaced by an upgrade while running).
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length > 0) {
        path[length] = '\0';
        execv(path, argv);
    }
    execv("/proc/self/exe", argv);
    // Only reached when the restart failed: run on with OpenMP's default.
}
