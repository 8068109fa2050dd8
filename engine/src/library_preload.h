// The GL driver a start loads (Mesa's driver and the LLVM it links: about
// 40 ms on the software renderer) is loaded on the main thread when Qt first
// asks for a context, before the module and its QML. A later start loads the
// driver the last one used on a helper thread, beside the main thread's own
// set-up (fontconfig, the display), so the main thread finds it loaded. Only
// the driver is kept: what else a start loads is quick, and a list of every
// library would keep what one start loaded for all the next. Plain C++: it
// runs before Qt has an application.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nimo {

class LibraryPreload {
 public:
  // Which loaded libraries are listed for the next start.
  using Keep = std::function<bool(const std::string& path)>;
  // `listFile` keeps the list between starts.
  explicit LibraryPreload(std::string listFile, Keep keep = isGlDriver);
  ~LibraryPreload();
  LibraryPreload(const LibraryPreload&) = delete;
  LibraryPreload& operator=(const LibraryPreload&) = delete;

  // Notes what is loaded now and starts loading the listed libraries on a
  // helper thread; once a process.
  void start();
  // Writes what was loaded since `start` and is to be kept, in the order it
  // was loaded, when it differs from the list read.
  void record();
  // Waits for the helper thread (the destructor does too: a process must
  // not end while it runs a library's initializers).
  void wait();

  // The file's entries that may be loaded: absolute paths of regular files
  // owned by root or this user and writable by no one else, as a library
  // the program would load itself.
  // `lines`, when given, gets the number of lines the file has.
  static std::vector<std::string> readList(const std::string& file, size_t* lines = nullptr);
  static bool trusted(const std::string& path);
  // A GL vendor library (GLVND's libGLX_, libEGL_) or a Mesa driver.
  static bool isGlDriver(const std::string& path);
  // The paths of the objects loaded in the process, in load order.
  static std::vector<std::string> loaded();
  // Where a program keeps its list: the user's cache folder, one file per
  // installation (the program's folder).
  static std::string defaultListFile();

 private:
  std::string file_;
  Keep keep_;
  std::vector<std::string> listed_;
  std::vector<std::string> atStart_;
  std::thread helper_;
  bool started_ = false;
  bool stale_ = false;
};

}  // namespace nimo
