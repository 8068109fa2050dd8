/*
 * Remembers which shared libraries a start pulled in and loads them early, on a helper thread, at
 * the next start. start() notes what is already mapped, reads the list file and hands its entries
 * to the thread. record() later compares what is mapped by then with that note and rewrites the
 * file when the set has changed. start() has to come first, because record() relies on the state
 * it leaves.
 */
#include "library_preload.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <unordered_set>

namespace nimo {

LibraryPreload::LibraryPreload(std::string listFile, Keep keep)
    : file_(std::move(listFile)), keep_(std::move(keep)) {}

bool LibraryPreload::isGlDriver(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.rfind("libGLX_", 0) == 0 || name.rfind("libEGL_", 0) == 0) return true;
  const size_t folder = path.rfind("/dri/");
  // The sum matches only a file directly inside the dri folder: /usr/lib/dri/iris_dri.so gives 8 +
  // 5 + 11 = 24, its full length.
  return folder != std::string::npos && folder + 5 + name.size() == path.size() &&
         name.find("_dri.so") != std::string::npos;
}

// Destroying a std::thread that is still joinable would terminate the process.
LibraryPreload::~LibraryPreload() { wait(); }

void LibraryPreload::wait() {
  if (helper_.joinable()) helper_.join();
}

bool LibraryPreload::trusted(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
  return st.st_uid == 0 || st.st_uid == geteuid();
}

std::vector<std::string> LibraryPreload::readList(const std::string& file, size_t* lines) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  size_t count = 0;
  while (std::getline(in, line)) {
    // Counts rejected lines too, so the caller can tell that some were skipped.
    ++count;
    if (trusted(line)) out.push_back(line);
  }
  if (lines) *lines = count;
  return out;
}

std::vector<std::string> LibraryPreload::loaded() {
  std::vector<std::string> out;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // The main program is reported with an empty name, so it drops out here.
        if (info->dlpi_name && info->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &out);
  return out;
}

std::string LibraryPreload::defaultListFile() {
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    cache = xdg;
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    cache = std::string(home) + "/.cache";
  else
    return {};
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  // readlink adds no terminating null, so the length has to come from n.
  std::string program(exe, size_t(n));
  const std::string folder = program.substr(0, program.rfind('/'));
  char name[32];
  std::snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(folder));
  return cache + "/nimo-engine/preload-" + name;
}

void LibraryPreload::start() {
  if (started_) return;
  started_ = true;
  // Taken before the helper runs; otherwise its libraries would count as present from the outset
  // and drop out of the next list.
  atStart_ = loaded();
  if (file_.empty()) return;
  size_t lines = 0;
  listed_ = readList(file_, &lines);
  // Entries it skips are dropped from the file at the next record.
  stale_ = lines != listed_.size();
  if (listed_.empty()) return;
  // The thread works on its own copy, as record() may replace listed_ meanwhile.
  helper_ = std::thread([libraries = listed_]() {
    // Each stays loaded, as the program would keep it; a library that no
    // longer loads is left to the program, which reports it where it needs it.
    for (const std::string& path : libraries) dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  });
}

void LibraryPreload::record() {
  if (file_.empty()) return;
  const std::unordered_set<std::string> before(atStart_.begin(), atStart_.end());
  std::vector<std::string> now;
  for (std::string& path : loaded())
    if (!before.count(path) && keep_(path) && trusted(path)) now.push_back(std::move(path));
  // What the helper loaded shows where it loaded it; only what is missing
  // or new makes a new list.
  std::vector<std::string> a = now, b = listed_;
  // Only the copies are sorted: load order doesn't count as a change, and the file keeps it.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a == b && !stale_) return;
  const std::string folder = file_.substr(0, file_.rfind('/'));
  mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  // Written beside the target and renamed over it, so a reader finds either the old list or the
  // complete new one.
  const std::string temp = file_ + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const std::string& path : now) out << path << '\n';
    if (!out.flush()) {
      std::remove(temp.c_str());
      return;
    }
  }
  if (std::rename(temp.c_str(), file_.c_str()) != 0) std::remove(temp.c_str());
  listed_ = std::move(now);
  stale_ = false;
}

}  // namespace nimo
