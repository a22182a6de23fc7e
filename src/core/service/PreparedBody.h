#pragma once

#include <QByteArray>

// A request body with its Content-Type, built ahead of sending (large image
// bodies are built off the main thread and only sent from it).
struct PreparedBody
{
    QByteArray contentType;
    QByteArray body;
};
