#pragma once

#include "ServiceContact.h"
#include "UploadOutcome.h"
#include "core/ports/ScannedScreenshot.h"
#include "core/service/AIProcessor.h"
#include "core/service/Uploader.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class ScreenshotLibrary;

// What the tasks of one screenshot run share: the clients made from the
// run's endpoint and token, the device name as loaded at the start, and the
// run's stop flag. Touched on the main thread only.
struct ScreenshotRunContext
{
    ScreenshotLibrary *library = nullptr;
    AIProcessor analyzer;
    Uploader uploader;
    std::optional<QString> sourceDevice;
    // Set when the run stops (a rejected token): tasks that have not sent
    // their upload yet end as failed instead.
    bool stopped = false;
    // What the tasks' calls found of the service.
    ServiceContact contact;
};

// "screenshot-" + the first 8 characters of the asset id + ".png".
QString uploadFilename(const QString &assetId);

// One screenshot through read, analysis and upload. The file read and the
// request bodies are built on worker threads; the requests are sent from
// the calling (main) thread. Never throws.
QCoro::Task<UploadOutcome> processScreenshot(std::shared_ptr<ScreenshotRunContext> context, ScannedScreenshot shot);
