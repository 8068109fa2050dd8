// The libraries a start loads before its first frame (the GL driver and the
// compiler it brings, Qt's platform and QML plugins, the module and what it
// links) are loaded one after the other on the main thread, each where it is
// first needed; the driver alone takes about 40 ms here. A later start loads
// what the last one did on a helper thread, beside the main thread's own
// set-up (fontconfig, the display, the window), so the main thread finds
// them loaded. Plain C++: it runs before Qt has an application.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace nimo {

class LibraryPreload {
 public:
  // `listFile` keeps the list between starts.
  explicit LibraryPreload(std::string listFile);
  ~LibraryPreload();
  LibraryPreload(const LibraryPreload&) = delete;
  LibraryPreload& operator=(const LibraryPreload&) = delete;

  // Notes what is loaded now and starts loading the listed libraries on a
  // helper thread; once a process.
  void start();
  // Writes what was loaded since `start`, in the order it was loaded, when
  // it differs from the list read.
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
  // The paths of the objects loaded in the process, in load order.
  static std::vector<std::string> loaded();
  // Where a program keeps its list: the user's cache folder, one file per
  // installation (the program's folder).
  static std::string defaultListFile();

 private:
  std::string file_;
  std::vector<std::string> listed_;
  std::vector<std::string> atStart_;
  std::thread helper_;
  bool started_ = false;
  bool stale_ = false;
};

}  // namespace nimo
