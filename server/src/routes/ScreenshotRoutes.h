#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

#include <QFuture>

class Analyzer;
class DecodeBudget;
class QThreadPool;
class Storage;

// POST /api/ai/analyze and POST /api/screenshots. Both do all their work on a
// worker thread, from reading the form on: checking an image and OCR take
// long, and the request thread keeps serving everyone meanwhile.
// The caller has checked the bearer token already.
class ScreenshotRoutes
{
public:
    ScreenshotRoutes(Storage &storage, Analyzer &analyzer, DecodeBudget &decodeBudget, QThreadPool &workers);

    QFuture<HttpReply> analyze(const HttpRequest &request, qint64 account);
    // Stored in the account the bearer token signs in to.
    QFuture<HttpReply> upload(const HttpRequest &request, qint64 account);

private:
    static HttpReply store(Storage &storage, Analyzer &analyzer, DecodeBudget &budget, const HttpRequest &request,
                           qint64 account);

    Storage &m_storage;
    Analyzer &m_analyzer;
    DecodeBudget &m_decodeBudget;
    QThreadPool &m_workers;
};
