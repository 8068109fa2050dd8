/*
 * Makes the title bar follow the user's light or dark app setting, read from the registry anew on
 * each call to ApplySystemTheme.
 */
#include "theme.h"

#include <dwmapi.h>

namespace {

constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightTheme[] = L"AppsUseLightTheme";

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD kUseImmersiveDarkMode = 20;

}  // namespace

std::optional<DWORD> ReadAppsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // RRF_RT_REG_DWORD makes a value of another type fail, so a missing and a mistyped value both
  // end as nothing.
  const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme,
                                        RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

bool UseDarkModeFor(DWORD apps_use_light_theme) { return apps_use_light_theme == 0; }

void ApplySystemTheme(HWND window) {
  const std::optional<DWORD> light = ReadAppsUseLightTheme();
  if (!light) {
    return;
  }
  // The attribute is read as a four-byte BOOL, so a C++ bool would have the wrong size.
  const BOOL dark = UseDarkModeFor(*light) ? TRUE : FALSE;
  ::DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark));
}
