/*
 * Hosts the engine's view inside the main window. Once the top-level window exists, AfterCreate
 * builds the view controller, registers the plugins and embeds the view; the window stays hidden
 * until the engine reports a frame and ShowOnFrame reveals it. While the controller exists,
 * HandleMessage offers window messages to the engine before the base class, and BeforeDestroy ends
 * this by releasing the controller.
 */
#include "engine_window.h"

#include "native_plugins.h"

namespace {

// The asset folder name inside "data", fixed by the UI toolkit's build.
constexpr char kAssetFolder[] = "assets";

void ShowOnFrame(void* window) { static_cast<Win32Window*>(window)->MakeVisible(); }

}  // namespace

EngineProject EngineProject::FromFolder(const std::string& base) {
  EngineProject project;
  project.assets_path = base + "\\" + kAssetFolder;
  project.icu_data_path = base + "\\icudtl.dat";
  project.module_path = base + "\\app.so";
  return project;
}

EngineWindow::EngineWindow(const EngineProject& project) : engine_project(project) {}

// The base destructor's TearDown can no longer reach this override, so the controller is released
// here, before the base destroys any window still open.
EngineWindow::~EngineWindow() { EngineWindow::BeforeDestroy(); }

bool EngineWindow::AfterCreate() {
  if (!Win32Window::AfterCreate()) {
    return false;
  }

  const RECT frame = ClientRect();

  std::vector<const char*> argv;
  argv.reserve(engine_project.entrypoint_arguments.size());
  for (const std::string& argument : engine_project.entrypoint_arguments) {
    argv.push_back(argument.c_str());
  }
  // This struct only borrows the strings of engine_project and the argv array, so both must
  // outlive the create call.
  NimoEngineProject project{};
  project.struct_size = sizeof(project);
  project.assets_path = engine_project.assets_path.c_str();
  project.icu_data_path = engine_project.icu_data_path.c_str();
  project.module_path = engine_project.module_path.c_str();
  project.entrypoint = engine_project.entrypoint.c_str();
  project.entrypoint_argc = static_cast<int>(argv.size());
  project.entrypoint_argv = argv.empty() ? nullptr : argv.data();

  view_controller.reset(
      NimoViewControllerCreate(frame.right - frame.left, frame.bottom - frame.top, &project));
  if (!view_controller) {
    return false;
  }
  NimoEngineRef engine = NimoViewControllerGetEngine(view_controller.get());
  NimoViewRef view = NimoViewControllerGetView(view_controller.get());
  if (engine == nullptr || view == nullptr) {
    return false;
  }

  RegisterNativePlugins(engine);
  EmbedChild(static_cast<HWND>(NimoViewGetNativeWindow(view)));
  // Cast to the base first: ShowOnFrame turns the void pointer back into a Win32Window*, so
  // exactly that type must go in.
  NimoEngineSetNextFrameCallback(engine, ShowOnFrame, static_cast<Win32Window*>(this));
  // The first frame may already be done; make sure another one will come.
  NimoViewControllerForceRedraw(view_controller.get());
  return true;
}

void EngineWindow::BeforeDestroy() {
  // Can run more than once per window, from TearDown and again from WM_DESTROY; the null check
  // makes later calls do nothing.
  if (view_controller) {
    // Cleared first: destroying the view sends messages that must not reach it.
    NimoViewControllerRef controller = view_controller.release();
    NimoViewControllerDestroy(controller);
  }
}

LRESULT EngineWindow::HandleMessage(HWND hwnd, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
  if (view_controller) {
    intptr_t result = 0;
    // A message the engine reports as handled ends here, and the base class does not see it.
    if (NimoViewControllerHandleTopLevelWindowProc(view_controller.get(), hwnd, message,
                                                   static_cast<uintptr_t>(wparam),
                                                   static_cast<intptr_t>(lparam), &result)) {
      return static_cast<LRESULT>(result);
    }
  }
  if (message == WM_FONTCHANGE && view_controller) {
    if (NimoEngineRef engine = NimoViewControllerGetEngine(view_controller.get())) {
      NimoEngineReloadSystemFonts(engine);
    }
  }
  return Win32Window::HandleMessage(hwnd, message, wparam, lparam);
}
