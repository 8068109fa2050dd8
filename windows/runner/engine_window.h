#ifndef RUNNER_ENGINE_WINDOW_H_
#define RUNNER_ENGINE_WINDOW_H_

#include <memory>
#include <string>
#include <vector>

#include "nimo_engine.h"
#include "win32_window.h"

// What the engine needs to start the application module.
struct EngineProject {
  std::string assets_path;
  std::string icu_data_path;
  std::string module_path;
  std::string entrypoint;  // empty: the module's default entry point
  std::vector<std::string> entrypoint_arguments;

  // Paths relative to base (resolved by the engine against the executable's folder).
  static EngineProject FromFolder(const std::string& base);
};

// The main window: hosts the engine's view and hands it the window's messages.
class EngineWindow : public Win32Window {
 public:
  explicit EngineWindow(const EngineProject& project);
  ~EngineWindow() override;

 protected:
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool AfterCreate() override;
  void BeforeDestroy() override;

 private:
  struct ControllerDeleter {
    void operator()(NimoViewControllerRef controller) const {
      NimoViewControllerDestroy(controller);
    }
  };

  EngineProject engine_project;
  std::unique_ptr<NimoViewController_, ControllerDeleter> view_controller;
};

#endif  // RUNNER_ENGINE_WINDOW_H_
