/*
 * Reads the process's open-file limit and lifts the soft value to the hard one; both functions
 * give 0 when getrlimit fails.
 */
#include "server/OpenFileLimit.h"

#include <sys/resource.h>

namespace OpenFileLimit {

quint64 raise()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If setrlimit refuses, the unchanged soft limit is returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return quint64(raised.rlim_cur);
    }
    return quint64(limit.rlim_cur);
}

quint64 current()
{
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? quint64(limit.rlim_cur) : 0;
}

} // namespace OpenFileLimit
