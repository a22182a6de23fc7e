#pragma once

#include "storage/Migrations.h"

#include <functional>

class Storage;

// Screenshots stored by an earlier build keep the titles it chose. Their
// read text and the heading their analysis found are stored, so once after
// the upgrade every screenshot is titled again as a new upload would be: the
// title of a visit to a page whose address it shows, else its heading or
// first line with stray symbols left off. It runs in the background after
// the service opens, in small batches, and is marked done in the archive so
// it never runs twice, by this process or another on the same database.
class TitlePass
{
public:
    // The table that marks what was done, in the archive's schema versions.
    static SchemaSteps schema();

    static constexpr const char *kName = "page-titles-1";
    static constexpr int kBatch = 200;

    struct Result
    {
        bool ran = false; // false: done before, or stopped
        int changed = 0;
    };

    // Titles every screenshot again unless that was done; stops between
    // batches when stop() says so, to be finished at the next start.
    static Result run(Storage &storage, const std::function<bool()> &stop = {});
};
