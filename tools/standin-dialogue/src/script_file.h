#pragma once

// The script options the stand-ins share: --script FILE, --script-json
// TEXT, --wait-ms N.

#include <json/json.h>

#include <chrono>
#include <string>

namespace standin {

struct ScriptOptions {
  std::string file;
  std::string text;
  std::chrono::milliseconds wait{60000};
};

// Takes argv[*i] (and its value, advancing *i) when it is a script option.
bool ParseScriptOption(int argc, char** argv, int* i, ScriptOptions* options);
// The steps: from the text, else the file, else an empty list.
//
// A script file may instead hold {"runs": [steps, steps, ...]} for a
// program that is started several times with it: the n-th start plays the
// n-th list (the last one for every start after those). Each start claims
// its number by creating the file "<script file>.run<n>" exclusively, so
// starts at the same time never take the same list.
bool LoadScript(const ScriptOptions& options, Json::Value* steps, std::string* error);
bool ParseJson(const std::string& text, Json::Value* value, std::string* error);

}  // namespace standin
