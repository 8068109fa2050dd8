/*
 * Start-up helpers for wWinMain: a console for debug output, and the command line turned from
 * UTF-16 into the UTF-8 strings that the engine is given as entry-point arguments.
 */
#include "utils.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <io.h>

#include "nimo_engine.h"

void OpenDebugConsole() {
  if (!::AllocConsole()) {
    return;
  }
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) {
    _dup2(_fileno(stdout), 1);
  }
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) {
    _dup2(_fileno(stdout), 2);
  }
  NimoEngineResyncOutputStreams();
}

std::vector<std::string> CollectArguments() {
  int argc = 0;
  // The array and its strings share one block, so a single LocalFree releases them all after
  // conversion.
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) {
    return {};
  }
  std::vector<std::string> arguments;
  // argv[0] is the program path; an unconvertible argument still keeps its place.
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(ToUtf8(argv[i]));
  }
  ::LocalFree(argv);
  return arguments;
}

std::string ToUtf8(const wchar_t* utf16) {
  if (utf16 == nullptr) {
    return {};
  }
  // Counting stops at 32767 units, so longer text is cut. The explicit length leaves out the
  // terminator: "é" is one unit and gives a size of 2.
  const int length = static_cast<int>(::wcsnlen(utf16, 0x7fff));
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, nullptr, 0,
                                         nullptr, nullptr);
  // Empty text also ends here, since a length of 0 makes the call return 0.
  if (size <= 0) {
    return {};
  }
  std::string utf8(static_cast<size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, length, utf8.data(), size,
                            nullptr, nullptr) == 0) {
    return {};
  }
  return utf8;
}
