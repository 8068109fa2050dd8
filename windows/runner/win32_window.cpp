/*
 * Creates a DPI-scaled top-level window and routes its messages to the C++ object behind it.
 * OpenWindow passes the object to CreateWindowExW, WindowProcedure stores it in the window at
 * WM_NCCREATE, and later messages go from there to the virtual HandleMessage. Destruction runs
 * through BeforeDestroy, whether it starts in TearDown or with the user closing the window. All
 * objects share one window class, which is dropped with the last of them.
 */
#include "win32_window.h"

#include "nimo_engine.h"
#include "resource.h"
#include "theme.h"

namespace {

constexpr wchar_t kWindowClassName[] = L"ZEB_NIMO_RUNNER_WINDOW";

int live_window_count = 0;
bool class_registered = false;

// Only present on Windows 10 1607 and later, hence the look-up by name.
void EnableNonClientScaling(HWND hwnd) {
  HMODULE user32 = ::LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) {
    return;
  }
  using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
  if (FARPROC proc = ::GetProcAddress(user32, "EnableNonClientDpiScaling")) {
    // Through void(*)() so the cast between function types stays explicit.
    auto enable = reinterpret_cast<EnableNonClientDpiScalingFn>(reinterpret_cast<void (*)()>(proc));
    enable(hwnd);
  }
  ::FreeLibrary(user32);
}

// Truncates towards zero: 10 at scale 1.25 gives 12.
int Scale(int value, double scale) { return static_cast<int>(value * scale); }

}  // namespace

Win32Window::Win32Window() { ++live_window_count; }

Win32Window::~Win32Window() {
  // Counted down first, so that TearDown sees 0 for the last object and unregisters the class.
  --live_window_count;
  TearDown();
}

bool Win32Window::OpenWindow(const wchar_t* title, int x, int y, int width, int height) {
  // Reopening replaces the earlier window; this object still counts as live, so the class stays
  // registered.
  TearDown();

  if (!class_registered) {
    WNDCLASSW window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = Win32Window::WindowProcedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hIcon = ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = nullptr;
    window_class.lpszMenuName = nullptr;
    window_class.lpszClassName = kWindowClassName;
    // A failure shows up as CreateWindowExW failing below.
    ::RegisterClassW(&window_class);
    class_registered = true;
  }

  const POINT origin{static_cast<LONG>(x), static_cast<LONG>(y)};
  // The unscaled origin picks the monitor. At 144 DPI the scale is 1.5, so the 1280 by 720 from
  // wWinMain becomes 1920 by 1080.
  HMONITOR monitor = ::MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
  const double scale = NimoDesktopGetDpiForMonitor(monitor) / 96.0;

  HWND window = ::CreateWindowExW(0, kWindowClassName, title, WS_OVERLAPPEDWINDOW, Scale(x, scale),
                                  Scale(y, scale), Scale(width, scale), Scale(height, scale),
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  if (window == nullptr) {
    return false;
  }
  ApplySystemTheme(window);
  return AfterCreate();
}

void Win32Window::TearDown() {
  // Comes before DestroyWindow so that a subclass can let go while the window still exists.
  // DestroyWindow then sends WM_DESTROY, which calls BeforeDestroy again, so overrides must stand
  // repeated calls.
  BeforeDestroy();
  if (top_level_handle != nullptr) {
    ::DestroyWindow(top_level_handle);
    top_level_handle = nullptr;
  }
  if (live_window_count == 0) {
    ::UnregisterClassW(kWindowClassName, nullptr);
    class_registered = false;
  }
}

void Win32Window::EmbedChild(HWND child) {
  child_handle = child;
  ::SetParent(child, top_level_handle);
  const RECT frame = ClientRect();
  ::MoveWindow(child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               TRUE);
  ::SetFocus(child);
}

void Win32Window::SetQuitOnDestroy(bool quit) { quit_on_destroy = quit; }

bool Win32Window::MakeVisible() { return ::ShowWindow(top_level_handle, SW_SHOWNORMAL) != 0; }

RECT Win32Window::ClientRect() {
  RECT frame{};
  ::GetClientRect(top_level_handle, &frame);
  return frame;
}

bool Win32Window::AfterCreate() { return true; }

void Win32Window::BeforeDestroy() {}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND hwnd, UINT message, WPARAM wparam,
                                              LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // Windows expects this call while WM_NCCREATE is being handled.
    EnableNonClientScaling(hwnd);
    // Set here and not after CreateWindowExW returns, because messages sent during creation
    // already reach HandleMessage.
    self->top_level_handle = hwnd;
  } else if (auto* self =
                 reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    return self->HandleMessage(hwnd, message, wparam, lparam);
  }
  // WM_NCCREATE itself, and anything that arrives before it when no object is stored yet, gets
  // default handling.
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      // Cleared so that TearDown does not destroy the window a second time after the user has
      // closed it.
      top_level_handle = nullptr;
      BeforeDestroy();
      if (quit_on_destroy) {
        ::PostQuitMessage(0);
      }
      return 0;

    case WM_SIZE:
      if (child_handle != nullptr) {
        const RECT frame = ClientRect();
        ::MoveWindow(child_handle, frame.left, frame.top, frame.right - frame.left,
                     frame.bottom - frame.top, TRUE);
      }
      return 0;

    case WM_ACTIVATE:
      if (child_handle != nullptr) {
        ::SetFocus(child_handle);
      }
      return 0;

    case WM_DPICHANGED: {
      // The suggested rectangle is already in pixels for the new DPI; a changed size brings a
      // WM_SIZE, which fits the child.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(hwnd);
      return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}
