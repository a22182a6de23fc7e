#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

#include <QFuture>

struct ServerContext;

// POST /api/ai/analyze and POST /api/screenshots. Both answer from a worker
// thread: OCR takes seconds, and the request thread keeps serving meanwhile.
// The caller has checked the bearer token already.
class ScreenshotRoutes
{
public:
    explicit ScreenshotRoutes(ServerContext &context);

    QFuture<HttpReply> analyze(const HttpRequest &request);
    QFuture<HttpReply> upload(const HttpRequest &request);

private:
    ServerContext &m_context;
};
