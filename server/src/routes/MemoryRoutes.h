#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

class Storage;

// POST /api/memories/history and POST /api/memories/browser-profiles. The
// caller has checked the bearer token already.
class MemoryRoutes
{
public:
    explicit MemoryRoutes(Storage &storage);

    // Stored in the account the bearer token signs in to.
    HttpReply history(const HttpRequest &request, qint64 account);
    HttpReply browserProfiles(const HttpRequest &request, qint64 account);

private:
    Storage &m_storage;
};
