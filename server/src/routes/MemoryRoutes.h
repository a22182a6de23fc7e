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

    HttpReply history(const HttpRequest &request);
    HttpReply browserProfiles(const HttpRequest &request);

private:
    Storage &m_storage;
};
