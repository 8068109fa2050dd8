#ifndef RUNNER_NATIVE_PLUGINS_H_
#define RUNNER_NATIVE_PLUGINS_H_

#include "nimo_engine.h"

// Registers the nine native plugins with the engine, in their fixed order.
void RegisterNativePlugins(NimoEngineRef engine);

#endif  // RUNNER_NATIVE_PLUGINS_H_
