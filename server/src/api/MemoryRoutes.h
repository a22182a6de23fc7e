#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

struct ServerContext;

// POST /api/memories/history and POST /api/memories/browser-profiles. The
// caller has checked the bearer token already.
class MemoryRoutes
{
public:
    explicit MemoryRoutes(ServerContext &context);

    HttpReply history(const HttpRequest &request);
    HttpReply browserProfiles(const HttpRequest &request);

private:
    ServerContext &m_context;
};
