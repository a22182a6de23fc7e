#pragma once

// What became of one screenshot in a run.
enum class UploadOutcome {
    success,
    // The service rejected the token: the run stops starting new ones.
    authError,
    // The service refused this screenshot: it is not tried again.
    refused,
    // A passing failure (unreadable yet, network, a 5xx, stopped by the
    // run): the screenshot is tried again by a later run.
    failed,
};
