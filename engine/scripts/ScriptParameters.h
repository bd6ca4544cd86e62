#pragma once
// The values handed to a script: parameter name -> (value text, kind), ordered by name in byte
// order, which is the order in which they reach the program or the URL.

#include <map>
#include <string>

enum ScriptParameterKind { spNumber = 0, spText = 1 };

struct ScriptParameter {
  std::string value;  // a number already rendered in decimal, or the text
  int kind = spText;
};

using ScriptParameters = std::map<std::string, ScriptParameter>;
