#pragma once

#include <chrono>

// How long each call waits for the service before it counts as no answer:
// uploads carry images and history batches, the sign-in check and the
// never-keep rules nothing.
struct ServiceTimeouts
{
    std::chrono::milliseconds analysis{60000};
    std::chrono::milliseconds upload{60000};
    std::chrono::milliseconds historyBatch{120000};
    std::chrono::milliseconds profileReport{60000};
    std::chrono::milliseconds signInCheck{15000};
    std::chrono::milliseconds rules{15000};

    // One limit for every call.
    static constexpr ServiceTimeouts all(std::chrono::milliseconds each)
    {
        return {each, each, each, each, each, each};
    }
};
