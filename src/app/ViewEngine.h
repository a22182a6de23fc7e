#pragma once

class QQmlEngine;

// Makes an engine ready for the views: their modules (and the types they
// bind to) and the symbol images.
namespace ViewEngine {

void configure(QQmlEngine &engine);

} // namespace ViewEngine
