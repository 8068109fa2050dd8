#include <windows.h>
#include <objbase.h>

#include "engine_window.h"
#include "utils.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Started from a console: write there; under a debugger without one: open one.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::IsDebuggerPresent()) {
    OpenDebugConsole();
  }

  // Plugins need an STA for shell and media COM objects; a failure is harmless here.
  (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  EngineProject project = EngineProject::FromFolder("data");
  project.entrypoint_arguments = CollectArguments();

  EngineWindow window(project);
  if (!window.OpenWindow(L"ZEB Nimo", 10, 10, 1280, 720)) {
    return 1;
  }
  window.SetQuitOnDestroy(true);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  ::CoUninitialize();
  return 0;
}
