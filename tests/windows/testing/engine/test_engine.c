/*
 * A stand-in for the UI engine: implements nimo_engine.h with plain Win32 and
 * appends what the host did to the file named by NIMO_TEST_RECORD, one fact
 * per line, for the host tests to read.
 *
 *   NIMO_TEST_FAIL=controller|engine|view  make that part of creation fail
 *   NIMO_TEST_EARLY_FRAME=1                render the first frame inside Create,
 *                                          before the host can set a callback
 *
 * After the frame that showed the window, it exercises the host's message
 * handling and then posts WM_CLOSE, so every successful run ends by itself.
 */
#define NIMO_ENGINE_BUILDING
#include "nimo_test_engine.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Plays a scripted run against the host, driven by one-shot timers on the view window. Creation
   records the host's arguments, makes the view and arms the frame timer; the frame calls the
   callback the host has set, and the first such call arms the action timer. The actions then send
   messages to the top-level window, which the host is expected to offer back through
   NimoViewControllerHandleTopLevelWindowProc. The current controller sits in g_controller, because
   the window procedure and the engine calls are not handed one. A watchdog timer ends the process
   if the script stalls. */
enum {
  kFrameTimer = 1,
  kActionTimer = 2,
  kWatchdogTimer = 3,
  /* The top-level handler claims this message and lets the next one pass, so the record shows both
     outcomes. */
  kAnsweredMessage = WM_APP + 7,
  kDeclinedMessage = WM_APP + 8,
  kMaxRegistrars = 16,
};

/* Only the address counts: the engine handle is a pointer to the controller's member, and
   NimoEngineSetNextFrameCallback compares it. */
struct NimoEngine_ {
  int unused;
};
struct NimoView_ {
  HWND hwnd;
};
struct NimoPluginRegistrar_ {
  char name[64];
};

/* Engine, view and registrars are embedded, so every handle given to the host points into this one
   allocation and dies with NimoViewControllerDestroy. */
struct NimoViewController_ {
  struct NimoEngine_ engine;
  struct NimoView_ view;
  int has_engine;
  int has_view;
  HWND top_level; /* learnt from the offered messages */
  NimoFrameCallback frame_callback;
  void* frame_user_data;
  int frames;
  /* Keeps the script to a single run, even if the host sets a callback for later frames too. */
  int actions_done;
  struct NimoPluginRegistrar_ registrars[kMaxRegistrars];
  int registrar_count;
};

static struct NimoViewController_* g_controller;

/* Opens and closes the file for each line, so earlier facts are on disk even when the watchdog
   ends the process. */
static void Record(const char* format, ...) {
  wchar_t path[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(L"NIMO_TEST_RECORD", path, MAX_PATH * 2);
  /* 0 means the variable is unset or empty, and a count at or above the buffer size means the path
     did not fit; either way nothing is recorded. */
  if (n == 0 || n >= MAX_PATH * 2) return;
  FILE* file = _wfopen(path, L"ab");
  if (file == NULL) return;
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fclose(file);
}

static int EnvEquals(const char* name, const char* value) {
  const char* actual = getenv(name);
  return actual != NULL && strcmp(actual, value) == 0;
}

/* Hex keeps arbitrary UTF-8 intact and on one line. */
static void RecordHex(const char* key, int index, const char* text) {
  char hex[4096];
  size_t used = 0;
  /* Each byte needs two digits plus room for the terminator, so text beyond 2047 bytes is cut. The
     unsigned pointer matters: a signed 0xc3 would print as ffffffc3. */
  for (const unsigned char* p = (const unsigned char*)text; *p && used + 3 < sizeof hex; ++p) {
    used += (size_t)snprintf(hex + used, sizeof hex - used, "%02x", *p);
  }
  hex[used] = '\0';
  /* The dash keeps an empty argument visible as a third field. */
  Record("%s %d %s", key, index, used ? hex : "-");
}

/* Prefers the view's real ancestry and falls back to the window last seen in an offered message. */
static HWND TopLevel(struct NimoViewController_* c) {
  if (c->has_view && c->view.hwnd && GetParent(c->view.hwnd)) {
    return GetAncestor(c->view.hwnd, GA_ROOT);
  }
  return c->top_level;
}

/* Writes left, top, width and height: edges 10,20,810,620 become 10,20,800,600. The rectangles
   start at zero so that a failed query prints zeros. */
static void RecordWindow(const char* key, HWND top) {
  RECT outer = {0, 0, 0, 0};
  RECT client = {0, 0, 0, 0};
  GetWindowRect(top, &outer);
  GetClientRect(top, &client);
  Record("%s visible=%d rect=%ld,%ld,%ld,%ld client=%ld,%ld", key, IsWindowVisible(top) ? 1 : 0,
         outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, client.right,
         client.bottom);
}

static void RecordView(const char* key, struct NimoViewController_* c) {
  HWND view = c->view.hwnd;
  HWND parent = GetAncestor(view, GA_PARENT);
  RECT rect = {0, 0, 0, 0};
  GetWindowRect(view, &rect);
  /* Turns screen coordinates into the parent's client coordinates, so a view that fills the client
     area starts at 0,0 wherever the window stands. */
  MapWindowPoints(HWND_DESKTOP, parent, (POINT*)&rect, 2);
  Record("%s parent_is_top=%d view=%ld,%ld,%ld,%ld", key, parent == TopLevel(c) ? 1 : 0, rect.left,
         rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

static void RunActions(struct NimoViewController_* c) {
  HWND top = TopLevel(c);
  /* SendMessageW returns only after the host has handled the message. If the host passes on the
     engine's result 0x1234, the line reads "answered 4660". */
  Record("answered %lld", (long long)SendMessageW(top, kAnsweredMessage, 0, 0));
  Record("declined %lld", (long long)SendMessageW(top, kDeclinedMessage, 0, 0));
  /* Written before the send, so a font reload caused by the message shows up after this line. */
  Record("fontchange_sent");
  SendMessageW(top, WM_FONTCHANGE, 0, 0);

  /* The size change is delivered before the call returns, so the view recorded next shows whether
     the host resized it along. */
  SetWindowPos(top, NULL, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RecordWindow("resized", top);
  RecordView("resized_view", c);

  /* 144 is 150% of the usual 96 DPI. A host that adopts the suggested rectangle is recorded at
     100,60 with size 1111 by 777. */
  RECT suggested = {100, 60, 100 + 1111, 60 + 777};
  SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(144, 144), (LPARAM)&suggested);
  RecordWindow("dpichanged", top);

  Record("close_posted");
  /* Posted, not sent, so this function and the timer handler return before closing can destroy the
     view. */
  PostMessageW(top, WM_CLOSE, 0, 0);
}

static void RenderFrame(struct NimoViewController_* c) {
  c->frames++;
  NimoFrameCallback callback = c->frame_callback;
  void* user_data = c->frame_user_data;
  /* Cleared before the call because a callback serves one frame, and so that the host may set the
     next one from inside it. */
  c->frame_callback = NULL;
  Record("frame %d callback=%d", c->frames, callback ? 1 : 0);
  /* A frame without a callback is counted and nothing more; the script goes on only when a later
     frame finds one. */
  if (callback == NULL) return;
  HWND top = TopLevel(c);
  RecordWindow("before_callback", top);
  RecordView("before_callback_view", c);
  callback(user_data);
  RecordWindow("after_callback", top);
  if (!c->actions_done) {
    c->actions_done = 1;
    /* A timer lets the callback's work finish and brings the actions in from the message loop. */
    SetTimer(c->view.hwnd, kActionTimer, 30, NULL);
  }
}

static LRESULT CALLBACK ViewProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  struct NimoViewController_* c = g_controller;
  /* While the window is being created g_controller is not yet set to its controller, so the handle
     is compared too. */
  if (message == WM_TIMER && c != NULL && c->view.hwnd == hwnd) {
    /* SetTimer repeats until killed; this makes each timer fire once. */
    KillTimer(hwnd, wparam);
    if (wparam == kFrameTimer) RenderFrame(c);
    if (wparam == kActionTimer) RunActions(c);
    if (wparam == kWatchdogTimer) {
      /* The host never showed the window or never quit: end instead of hanging. */
      Record("watchdog frames=%d", c->frames);
      ExitProcess(3);
    }
    return 0;
  }
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    /* BeginPaint clears the update region; without it Windows would keep sending WM_PAINT. */
    BeginPaint(hwnd, &paint);
    EndPaint(hwnd, &paint);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

static HWND CreateViewWindow(int width, int height) {
  static const wchar_t kClass[] = L"NimoTestEngineView";
  WNDCLASSW view_class;
  memset(&view_class, 0, sizeof view_class);
  view_class.lpfnWndProc = ViewProc;
  view_class.hInstance = GetModuleHandleW(NULL);
  view_class.lpszClassName = kClass;
  view_class.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  /* For a second controller the class already exists and this call fails. The result is ignored,
     since creating the window needs only the class. */
  RegisterClassW(&view_class);
  /* A child of the message-only window until the host re-parents it. */
  return CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                         height, HWND_MESSAGE, NULL, GetModuleHandleW(NULL), NULL);
}

/* Only the "controller" failure returns NULL. With "engine" or "view" the host gets a controller
   whose matching getter returns NULL, so it has to check all three. */
NIMO_EXPORT NimoViewControllerRef NimoViewControllerCreate(int width, int height,
                                                           const NimoEngineProject* project) {
  Record("create %d %d", width, height);
  /* Shows whether host and engine were built with the same project layout. */
  Record("struct_size_ok %d", project->struct_size == sizeof(NimoEngineProject) ? 1 : 0);
  Record("assets %s", project->assets_path ? project->assets_path : "(null)");
  Record("icu %s", project->icu_data_path ? project->icu_data_path : "(null)");
  Record("module %s", project->module_path ? project->module_path : "(null)");
  Record("entrypoint [%s]", project->entrypoint ? project->entrypoint : "");
  Record("argc %d", project->entrypoint_argc);
  for (int i = 0; i < project->entrypoint_argc; ++i) {
    RecordHex("arg", i, project->entrypoint_argv[i]);
  }

  if (EnvEquals("NIMO_TEST_FAIL", "controller")) {
    Record("failed controller");
    return NULL;
  }
  struct NimoViewController_* c = calloc(1, sizeof *c);
  c->has_engine = !EnvEquals("NIMO_TEST_FAIL", "engine");
  c->has_view = !EnvEquals("NIMO_TEST_FAIL", "view");
  if (!c->has_engine || !c->has_view) {
    Record("failed %s", c->has_engine ? "view" : "engine");
  }
  if (c->has_view) {
    c->view.hwnd = CreateViewWindow(width, height);
    if (c->view.hwnd == NULL) {
      Record("view_window_error %lu", GetLastError());
      c->has_view = 0;
    }
  }
  /* Must come before the timers and the early frame, as ViewProc ignores timers without it. */
  g_controller = c;
  if (c->has_view) {
    SetTimer(c->view.hwnd, kWatchdogTimer, 10000, NULL);
    if (EnvEquals("NIMO_TEST_EARLY_FRAME", "1")) {
      /* No callback can be set yet, so this records "frame 1 callback=0". No other frame follows
         until the host asks for a redraw. */
      RenderFrame(c);
    } else {
      SetTimer(c->view.hwnd, kFrameTimer, 60, NULL);
    }
  }
  return c;
}

NIMO_EXPORT void NimoViewControllerDestroy(NimoViewControllerRef c) {
  if (c == NULL) return;
  /* Looked up before the view is destroyed, because the search starts from it. */
  HWND top = TopLevel(c);
  Record("destroy visible=%d", top && IsWindowVisible(top) ? 1 : 0);
  /* Destroying the top-level window takes its children along, so the view may already be gone. */
  if (c->view.hwnd && IsWindow(c->view.hwnd)) DestroyWindow(c->view.hwnd);
  if (g_controller == c) g_controller = NULL;
  free(c);
}

NIMO_EXPORT NimoEngineRef NimoViewControllerGetEngine(NimoViewControllerRef c) {
  return c && c->has_engine ? &c->engine : NULL;
}

NIMO_EXPORT NimoViewRef NimoViewControllerGetView(NimoViewControllerRef c) {
  return c && c->has_view ? &c->view : NULL;
}

NIMO_EXPORT void NimoViewControllerForceRedraw(NimoViewControllerRef c) {
  Record("force_redraw");
  /* Setting a timer with the same id replaces the pending one, so several requests within 60 ms
     give one frame. */
  if (c && c->has_view) SetTimer(c->view.hwnd, kFrameTimer, 60, NULL);
}

NIMO_EXPORT int NimoViewControllerHandleTopLevelWindowProc(NimoViewControllerRef c, void* window,
                                                           unsigned int message, uintptr_t wparam,
                                                           intptr_t lparam, intptr_t* result) {
  (void)lparam;
  if (c == NULL) return 0;
  c->top_level = (HWND)window;
  /* Every offered message is logged, claimed or not; the answered one, WM_APP + 7, appears as "msg
     0x8007 0". */
  Record("msg 0x%04x %llu", message, (unsigned long long)wparam);
  if (message == kAnsweredMessage) {
    *result = 0x1234;
    /* Nonzero tells the host to return *result; after a 0 it handles the message itself. */
    return 1;
  }
  return 0;
}

NIMO_EXPORT void* NimoViewGetNativeWindow(NimoViewRef view) { return view ? view->hwnd : NULL; }

NIMO_EXPORT void NimoViewShow(NimoViewRef view) {
  if (view) ShowWindow(view->hwnd, SW_SHOW);
}

NIMO_EXPORT void NimoEngineReloadSystemFonts(NimoEngineRef engine) {
  Record("reload_fonts %d", engine ? 1 : 0);
}

NIMO_EXPORT void NimoEngineSetNextFrameCallback(NimoEngineRef engine, NimoFrameCallback callback,
                                                void* user_data) {
  struct NimoViewController_* c = g_controller;
  Record("set_frame_callback");
  /* The call is recorded even when it is refused here, so only "callback=1" on a frame proves the
     callback was taken. */
  if (engine == NULL || c == NULL || engine != &c->engine) return;
  c->frame_callback = callback;
  c->frame_user_data = user_data;
}

NIMO_EXPORT NimoPluginRegistrarRef NimoEngineGetPluginRegistrarForPlugin(NimoEngineRef engine,
                                                                         const char* plugin_name) {
  struct NimoViewController_* c = g_controller;
  /* Each call uses a new slot, also for a repeated name, and the seventeenth gets NULL. */
  if (engine == NULL || c == NULL || c->registrar_count >= kMaxRegistrars) return NULL;
  struct NimoPluginRegistrar_* registrar = &c->registrars[c->registrar_count++];
  snprintf(registrar->name, sizeof registrar->name, "%s", plugin_name ? plugin_name : "(null)");
  return registrar;
}

NIMO_EXPORT void NimoTestRecordRegistration(const char* plugin_name,
                                            NimoPluginRegistrarRef registrar) {
  /* Prints the name stored at lookup beside the one passed in, so a plugin given another's
     registrar stands out. */
  Record("register %s registrar=%s", plugin_name, registrar ? registrar->name : "(null)");
}

typedef HRESULT(WINAPI* GetDpiForMonitorFn)(HMONITOR, int, UINT*, UINT*);

NIMO_EXPORT unsigned int NimoDesktopGetDpiForMonitor(void* monitor) {
  unsigned int dpi = 0;
  /* Loaded at run time because older Windows versions lack this function. */
  HMODULE shcore = LoadLibraryW(L"shcore.dll");
  if (shcore != NULL) {
    GetDpiForMonitorFn get_dpi =
        (GetDpiForMonitorFn)(void (*)(void))GetProcAddress(shcore, "GetDpiForMonitor");
    UINT x = 0, y = 0;
    if (get_dpi && monitor && SUCCEEDED(get_dpi((HMONITOR)monitor, 0 /* effective */, &x, &y))) {
      dpi = x;
    }
    FreeLibrary(shcore);
  }
  /* Still 0 when the library, the function, the monitor or the query failed; the screen's own DPI
     then stands in. */
  if (dpi == 0) {
    HDC screen = GetDC(NULL);
    dpi = (unsigned int)GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(NULL, screen);
  }
  Record("dpi %u monitor=%d", dpi, monitor ? 1 : 0);
  return dpi;
}

NIMO_EXPORT void NimoEngineResyncOutputStreams(void) { Record("resync_streams"); }

NIMO_EXPORT int NimoEngineRunEventLoop(NimoEngineRef engine) {
  (void)engine;
  MSG message;
  /* Runs the timers and the posted close, and ends when WM_QUIT makes GetMessageW return 0. */
  while (GetMessageW(&message, NULL, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
