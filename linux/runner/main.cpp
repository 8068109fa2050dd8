// The host program on Linux: the same roles as the Windows host, over the
// engine's embedding interface. The engine's view is the top-level window.
#include "nimo_engine.h"
#include "nimo_plugins.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

struct Plugin {
  const char* name;
  void (*registerWith)(NimoPluginRegistrarRef);
};

// The plugins this build has, in the registration order of the Windows host.
const Plugin kPlugins[] = {
    {NIMO_PLUGIN_SCREEN, ScreenPluginRegisterWithRegistrar},
    {NIMO_PLUGIN_TRAY, TrayPluginRegisterWithRegistrar},
    {NIMO_PLUGIN_WINDOW_MANAGER, WindowManagerPluginRegisterWithRegistrar},
};

void showView(void* view) {
  NimoViewShow(static_cast<NimoViewRef>(view));
#if ZEB_HOOKS
  // The start-up benchmark times the process to this line.
  if (std::getenv("ZEB_BENCH_FIRST_FRAME")) {
    std::fputs("first frame\n", stderr);
    std::fflush(stderr);
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Each player open starts new demuxer and decoder threads, and glibc gives
  // threads arenas of their own (up to eight per processor); what every
  // playback leaves scattered in them keeps whole pages, so the program grew
  // with each open and trimming gave little back. Two shared arenas keep it
  // bounded. Set first, before any thread has an arena.
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 2);
#endif
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);

  NimoEngineProject project{};
  project.struct_size = sizeof(project);
  project.assets_path = "data/assets";
  project.icu_data_path = "data/icudtl.dat";
  project.module_path = "data/app.so";
  project.entrypoint = "";
  project.entrypoint_argc = static_cast<int>(args.size());
  project.entrypoint_argv = args.data();

  NimoViewControllerRef controller = NimoViewControllerCreate(1280, 720, &project);
  NimoEngineRef engine = NimoViewControllerGetEngine(controller);
  NimoViewRef view = NimoViewControllerGetView(controller);
  if (!engine || !view) {
    NimoViewControllerDestroy(controller);
    return 1;
  }
  for (const Plugin& p : kPlugins)
    p.registerWith(NimoEngineGetPluginRegistrarForPlugin(engine, p.name));

  // Shown only once the first frame is ready.
  NimoEngineSetNextFrameCallback(engine, showView, view);
  NimoViewControllerForceRedraw(controller);

  const int code = NimoEngineRunEventLoop(engine);
  NimoViewControllerDestroy(controller);
  return code == 0 ? 0 : code;
}
