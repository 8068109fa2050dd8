/* One test plugin library: records its registration with the test engine.
 * Built once per plugin with NIMO_TEST_PLUGIN_NAME and
 * NIMO_TEST_PLUGIN_FUNCTION set. */
#include "nimo_test_engine.h"

__declspec(dllexport) void NIMO_TEST_PLUGIN_FUNCTION(NimoPluginRegistrarRef registrar) {
  NimoTestRecordRegistration(NIMO_TEST_PLUGIN_NAME, registrar);
}
