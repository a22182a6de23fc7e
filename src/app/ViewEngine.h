#pragma once

class QQmlEngine;

// Makes an engine ready for the views: their module and the symbol images.
namespace ViewEngine {

void configure(QQmlEngine &engine);

} // namespace ViewEngine
