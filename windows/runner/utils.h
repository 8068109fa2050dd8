#ifndef RUNNER_UTILS_H_
#define RUNNER_UTILS_H_

#include <string>
#include <vector>

// Opens a console for the process (used when running under a debugger).
void OpenDebugConsole();

// The command-line arguments after the program path, as UTF-8.
std::vector<std::string> CollectArguments();

// One UTF-16 text as UTF-8; null or unconvertible input gives "".
std::string ToUtf8(const wchar_t* utf16);

#endif  // RUNNER_UTILS_H_
