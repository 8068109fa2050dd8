// libmpv, loaded by name at run time. A missing or unusable library is an
// error with the loader's message, never a crash.
#pragma once

#include <QString>

namespace zeb {

class MpvLibrary {
 public:
  // Finds the file the loader would load, without loading it (loading
  // libmpv maps a few hundred libraries); when the search finds none it
  // loads, so the error is the loader's own.
  static void locate();
  // Loads the library once per run and checks that it answers; throws Error
  // with the reason when it cannot.
  static void ensureLoaded();
  static bool isLoaded();
  // Resolves a libmpv function; nullptr before ensureLoaded or when missing.
  static void* symbol(const char* name);
  // The file name tried; tests point it elsewhere before the first load.
  static void setLibraryName(const QString& name);
};

}  // namespace zeb
