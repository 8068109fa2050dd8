#ifndef RUNNER_THEME_H_
#define RUNNER_THEME_H_

#include <windows.h>

#include <optional>

// The user's "AppsUseLightTheme" value; nothing when it cannot be read as a DWORD.
std::optional<DWORD> ReadAppsUseLightTheme();

// Dark title bar exactly when apps are not told to use the light theme.
bool UseDarkModeFor(DWORD apps_use_light_theme);

// Dark or light title bar for window from the user's setting; unchanged when unreadable.
void ApplySystemTheme(HWND window);

#endif  // RUNNER_THEME_H_
