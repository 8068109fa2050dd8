/*
 * The UI engine's embedding interface, for host programs.
 *
 * Plain C with no toolkit type in it, so a host built with any C compiler
 * (the Windows host is cross-built with mingw-w64) can use it. A host creates
 * a view controller for a project, embeds or shows the view, registers its
 * native plugins through registrars, and destroys the controller at the end.
 */
#ifndef NIMO_ENGINE_H_
#define NIMO_ENGINE_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(NIMO_ENGINE_BUILDING)
#define NIMO_EXPORT __declspec(dllexport)
#else
#define NIMO_EXPORT __declspec(dllimport)
#endif
#else
#define NIMO_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Everything the engine needs to start the application module. Paths are
 * relative to the folder of the executable unless they are absolute. */
typedef struct {
  size_t struct_size;           /* sizeof(NimoEngineProject) */
  const char* assets_path;      /* the asset folder, e.g. "data/assets" */
  const char* icu_data_path;    /* the ICU data file, e.g. "data/icudtl.dat" */
  const char* module_path;      /* the application module, e.g. "data/app.so" */
  const char* entrypoint;       /* NULL or "" selects the default entry point */
  int entrypoint_argc;          /* arguments handed to the entry point */
  const char** entrypoint_argv; /* UTF-8, argc entries */
} NimoEngineProject;

typedef struct NimoViewController_* NimoViewControllerRef;
typedef struct NimoEngine_* NimoEngineRef;
typedef struct NimoView_* NimoViewRef;
typedef struct NimoPluginRegistrar_* NimoPluginRegistrarRef;

typedef void (*NimoFrameCallback)(void* user_data);

/* Creates the engine and its view, width x height physical pixels, and runs
 * the module's entry point. NULL when the project cannot be started. */
NIMO_EXPORT NimoViewControllerRef NimoViewControllerCreate(int width, int height,
                                                           const NimoEngineProject* project);

/* Destroys the view and its engine. */
NIMO_EXPORT void NimoViewControllerDestroy(NimoViewControllerRef controller);

/* The engine and the view of a controller; NULL when they could not be made. */
NIMO_EXPORT NimoEngineRef NimoViewControllerGetEngine(NimoViewControllerRef controller);
NIMO_EXPORT NimoViewRef NimoViewControllerGetView(NimoViewControllerRef controller);

/* Schedules a frame even when nothing changed. */
NIMO_EXPORT void NimoViewControllerForceRedraw(NimoViewControllerRef controller);

/* Offers a message of the host's top-level window to the engine. Returns 1
 * and sets *result when the engine handled it, 0 when it declines. */
NIMO_EXPORT int NimoViewControllerHandleTopLevelWindowProc(NimoViewControllerRef controller,
                                                           void* window, unsigned int message,
                                                           uintptr_t wparam, intptr_t lparam,
                                                           intptr_t* result);

/* The native window of the view (an HWND on Windows, an X11 window id on Linux). */
NIMO_EXPORT void* NimoViewGetNativeWindow(NimoViewRef view);

/* Makes the view visible (for hosts whose view is itself the top-level window). */
NIMO_EXPORT void NimoViewShow(NimoViewRef view);

/* Re-reads the system fonts after the host was told they changed. */
NIMO_EXPORT void NimoEngineReloadSystemFonts(NimoEngineRef engine);

/* Calls callback once, on the UI thread, when the next frame is ready. */
NIMO_EXPORT void NimoEngineSetNextFrameCallback(NimoEngineRef engine, NimoFrameCallback callback,
                                                void* user_data);

/* The registrar a native plugin registers itself with, by plugin name. */
NIMO_EXPORT NimoPluginRegistrarRef NimoEngineGetPluginRegistrarForPlugin(NimoEngineRef engine,
                                                                         const char* plugin_name);

/* Dots per inch of a monitor (an HMONITOR on Windows; NULL: the primary screen). */
NIMO_EXPORT unsigned int NimoDesktopGetDpiForMonitor(void* monitor);

/* Re-binds the engine's output streams to the process's standard streams,
 * after the host has opened a console. */
NIMO_EXPORT void NimoEngineResyncOutputStreams(void);

/* Runs the engine's event loop until the view is destroyed or the module
 * quits; returns the exit code it asked for. For hosts without a message
 * loop of their own. */
NIMO_EXPORT int NimoEngineRunEventLoop(NimoEngineRef engine);

#ifdef __cplusplus
}
#endif

#endif /* NIMO_ENGINE_H_ */
