// Linked into app.so by a build configured with -DZEB_STARTUP_PROFILE=ON,
// whose own code is compiled with -finstrument-functions-after-inlining:
// writes the offset in app.so of each function the first time it runs, in
// that order, to the file named by ZEB_STARTUP_ORDER_OUT. Hidden, so the
// module's calls bind here and not to the C library's empty ones.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define NO_TRACE __attribute__((no_instrument_function, visibility("hidden")))

enum { kSlots = 1 << 20 };
static uintptr_t seen[kSlots];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int out = -2;
static uintptr_t base;

NO_TRACE static void openOutput(void) {
  const char* path = getenv("ZEB_STARTUP_ORDER_OUT");
  out = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  Dl_info info;
  if (dladdr((void*)&openOutput, &info)) base = (uintptr_t)info.dli_fbase;
}

NO_TRACE void __cyg_profile_func_enter(void* fn, void* site) {
  (void)site;
  const uintptr_t a = (uintptr_t)fn;
  pthread_mutex_lock(&lock);
  if (out == -2) openOutput();
  if (out >= 0) {
    size_t i = (a >> 4) & (kSlots - 1);
    while (seen[i] && seen[i] != a) i = (i + 1) & (kSlots - 1);
    if (!seen[i]) {
      seen[i] = a;
      char line[32];
      const int n = snprintf(line, sizeof line, "%lx\n", (unsigned long)(a - base));
      const ssize_t written = write(out, line, (size_t)n);
      (void)written;
    }
  }
  pthread_mutex_unlock(&lock);
}

NO_TRACE void __cyg_profile_func_exit(void* fn, void* site) {
  (void)fn;
  (void)site;
}
