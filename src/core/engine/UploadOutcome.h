#pragma once

// What became of one screenshot in a run.
enum class UploadOutcome {
    success,
    // The service rejected the token: the run stops starting new ones.
    authError,
    // The service refused this screenshot: it is not tried again.
    refused,
    // A failure of this screenshot's own (unreadable yet, a 5xx or an
    // unreadable answer to it): tried again by a later run, and counted, so
    // that one that can never be sent is given up in the end.
    failed,
    // Not the screenshot's doing (nothing answered, stopped by the run):
    // tried again by a later run, not counted.
    interrupted,
    // The service asked for time (408, 429, 503): the run starts no more,
    // and the screenshot is tried again later, not counted.
    busy,
};
