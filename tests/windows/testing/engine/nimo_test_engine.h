/* Extra entry point of the test engine, used by the test plugin libraries. */
#ifndef NIMO_TEST_ENGINE_H_
#define NIMO_TEST_ENGINE_H_

#include "nimo_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records that the plugin named plugin_name registered with registrar. */
NIMO_EXPORT void NimoTestRecordRegistration(const char* plugin_name,
                                            NimoPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif /* NIMO_TEST_ENGINE_H_ */
