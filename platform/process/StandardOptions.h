#pragma once
// The two options every program answers, alone on its command line: --help prints the usage to
// standard output, --version the program's name and the product's version; both exit 0. A
// command line a program does not take is refused with the usage on standard error and the
// exit code 2, before anything starts.

#include <cstdio>
#include <cstring>
#include <string>

#include "version/ProductVersion.h"

namespace platform::process {

inline bool AsksFor(int argc, char** argv, const char* option) {
  return argc == 2 && std::strcmp(argv[1], option) == 0;
}

// Answers --help or --version: the exit code 0 when one was asked for (and printed), else -1.
inline int AnswerStandardOption(int argc, char** argv, const char* program,
                                const std::string& usage) {
  if (AsksFor(argc, argv, "--version")) {
    std::printf("%s %s\n", program, kVelumoVersion);
    return 0;
  }
  if (AsksFor(argc, argv, "--help")) {
    std::fputs(usage.c_str(), stdout);
    return 0;
  }
  return -1;
}

inline constexpr int kUsageExitCode = 2;

// What is wrong with an argument that a program does not take.
inline std::string UnknownArgument(const std::string& argument) {
  return (argument.size() > 1 && argument[0] == '-' ? "unknown option " : "unexpected argument ") +
         argument;
}

// Refuses a command line: "<program>: <what>" (when given) and the usage on standard error;
// answers kUsageExitCode.
inline int RefuseCommandLine(const char* program, const std::string& usage,
                             const std::string& what = {}) {
  if (!what.empty()) std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  std::fputs(usage.c_str(), stderr);
  return kUsageExitCode;
}

}  // namespace platform::process
