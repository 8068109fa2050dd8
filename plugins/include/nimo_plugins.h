/*
 * Registration functions of the native plugins, one per plugin library.
 * Each takes the registrar the engine gives for the plugin's name
 * (NimoEngineGetPluginRegistrarForPlugin). Hosts register them in the order
 * listed here, before the first frame.
 */
#ifndef NIMO_PLUGINS_H_
#define NIMO_PLUGINS_H_

#include "nimo_engine.h"

#if defined(_WIN32)
#define NIMO_PLUGIN_EXPORT __declspec(dllimport)
#else
#define NIMO_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Plugin names, in registration order. */
#define NIMO_PLUGIN_APP_LINKS "app_links"
#define NIMO_PLUGIN_SCRIPT_ENGINE "script_engine"
#define NIMO_PLUGIN_MEDIA_LIBS "media_libs"
#define NIMO_PLUGIN_VIDEO_OUTPUT "video_output"
#define NIMO_PLUGIN_SCREEN "screen"
#define NIMO_PLUGIN_TRAY "tray"
#define NIMO_PLUGIN_URL_OPENER "url_opener"
#define NIMO_PLUGIN_VOLUME "volume"
#define NIMO_PLUGIN_WINDOW_MANAGER "window_manager"

NIMO_PLUGIN_EXPORT void AppLinksPluginRegisterWithRegistrar(NimoPluginRegistrarRef registrar);
NIMO_PLUGIN_EXPORT void ScriptEnginePluginRegisterWithRegistrar(NimoPluginRegistrarRef registrar);
NIMO_PLUGIN_EXPORT void MediaLibsPluginRegisterWithRegistrar(NimoPluginRegistrarRef registrar);
NIMO_PLUGIN_EXPORT void VideoOutputPluginRegisterWithRegistrar(NimoPluginRegistrarRef registrar);
NIMO_PLUGIN_EXPORT void ScreenPluginRegisterWithRegistrar(NimoPluginRegistrarRef registrar);
NIMO_PLUGIN_EXPORT void TrayPluginRegisterWithRegistrar(NimoPluginRegistrarRef registrar);
NIMO_PLUGIN_EXPORT void UrlOpenerPluginRegisterWithRegistrar(NimoPluginRegistrarRef registrar);
NIMO_PLUGIN_EXPORT void VolumePluginRegisterWithRegistrar(NimoPluginRegistrarRef registrar);
NIMO_PLUGIN_EXPORT void WindowManagerPluginRegisterWithRegistrar(NimoPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif

#endif /* NIMO_PLUGINS_H_ */
