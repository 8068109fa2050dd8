/*
 * Hooks the native plugins up to a newly created engine, one registration call per plugin.
 */
#include "native_plugins.h"

#include "nimo_plugins.h"

// Each call looks up a registrar under the plugin's own name constant and passes it to that
// plugin's register function, so the two must match. The engine is used without a null check;
// EngineWindow::AfterCreate rules out null first and calls this before the view is embedded.
void RegisterNativePlugins(NimoEngineRef engine) {
  AppLinksPluginRegisterWithRegistrar(
      NimoEngineGetPluginRegistrarForPlugin(engine, NIMO_PLUGIN_APP_LINKS));
  ScriptEnginePluginRegisterWithRegistrar(
      NimoEngineGetPluginRegistrarForPlugin(engine, NIMO_PLUGIN_SCRIPT_ENGINE));
  MediaLibsPluginRegisterWithRegistrar(
      NimoEngineGetPluginRegistrarForPlugin(engine, NIMO_PLUGIN_MEDIA_LIBS));
  VideoOutputPluginRegisterWithRegistrar(
      NimoEngineGetPluginRegistrarForPlugin(engine, NIMO_PLUGIN_VIDEO_OUTPUT));
  ScreenPluginRegisterWithRegistrar(
      NimoEngineGetPluginRegistrarForPlugin(engine, NIMO_PLUGIN_SCREEN));
  TrayPluginRegisterWithRegistrar(NimoEngineGetPluginRegistrarForPlugin(engine, NIMO_PLUGIN_TRAY));
  UrlOpenerPluginRegisterWithRegistrar(
      NimoEngineGetPluginRegistrarForPlugin(engine, NIMO_PLUGIN_URL_OPENER));
  VolumePluginRegisterWithRegistrar(
      NimoEngineGetPluginRegistrarForPlugin(engine, NIMO_PLUGIN_VOLUME));
  WindowManagerPluginRegisterWithRegistrar(
      NimoEngineGetPluginRegistrarForPlugin(engine, NIMO_PLUGIN_WINDOW_MANAGER));
}
