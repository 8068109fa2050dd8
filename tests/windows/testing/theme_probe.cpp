// Prints the host's theme decisions: "decide <value> dark|light" for each
// argument, then "read <value>" or "read none" for the current user's setting.
#include <cstdio>
#include <cstdlib>

#include "theme.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const DWORD value = static_cast<DWORD>(std::strtoul(argv[i], nullptr, 10));
    std::printf("decide %lu %s\n", static_cast<unsigned long>(value),
                UseDarkModeFor(value) ? "dark" : "light");
  }
  if (const auto light = ReadAppsUseLightTheme()) {
    std::printf("read %lu\n", static_cast<unsigned long>(*light));
  } else {
    std::printf("read none\n");
  }
  return 0;
}
