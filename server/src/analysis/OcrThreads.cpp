#include "analysis/OcrThreads.h"

#include <QtGlobal>

#include <cstdlib>
#include <unistd.h>

void restartWithSingleThreadedOcr(char **argv)
{
    if (qEnvironmentVariableIsSet("OMP_THREAD_LIMIT"))
        return;
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv);
    // Only reached when the restart failed: run on with OpenMP's default.
}
