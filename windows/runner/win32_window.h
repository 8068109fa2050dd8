#ifndef RUNNER_WIN32_WINDOW_H_
#define RUNNER_WIN32_WINDOW_H_

#include <windows.h>

// A top-level window that scales to the monitor's DPI and hosts one child
// window as its content. Subclasses hook creation, destruction and messages.
class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the (hidden) top-level window; origin and size are in logical
  // pixels, scaled by the DPI of the monitor nearest to the origin.
  bool OpenWindow(const wchar_t* title, int x, int y, int width, int height);

  // Destroys the top-level window, if any.
  void TearDown();

  // Makes child the content of the top-level window.
  void EmbedChild(HWND child);

  void SetQuitOnDestroy(bool quit_on_destroy);

  // Shows the window normally; true when it was already visible.
  bool MakeVisible();

  RECT ClientRect();

 protected:
  virtual LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

  // Called once the top-level window exists; false makes OpenWindow fail.
  virtual bool AfterCreate();

  // Called before the top-level window goes away.
  virtual void BeforeDestroy();

 private:
  static LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam,
                                          LPARAM lparam) noexcept;

  bool quit_on_destroy = false;
  HWND top_level_handle = nullptr;
  HWND child_handle = nullptr;
};

#endif  // RUNNER_WIN32_WINDOW_H_
