#pragma once
// The two options every program answers, alone on its command line: --help prints the usage to
// standard output, --version the program's name and the product's version; both exit 0.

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

}  // namespace platform::process
