// The module's C entry point, called by the engine.
#include "main/main.h"

extern "C" __attribute__((visibility("default"))) void nimo_entry_main(int, const char**) {
  // Command-line arguments are ignored.
  zeb::main();
}
