#pragma once

#include <QCoroTask>

class QQmlEngine;

namespace zeb {

// Registers the module's QML types once (the toolkit's binding).
void ensureUiBinding();

// Lets `engine` find the module's QML files and its asset icons.
void prepareQmlEngine(QQmlEngine* engine);

// The module's entry point.
QCoro::Task<void> main();

}  // namespace zeb
