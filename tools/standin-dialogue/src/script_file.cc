/*
 * Takes the script options from the command line and turns them into a list of steps.
 * ParseScriptOption fills ScriptOptions one argument at a time; LoadScript then picks the source,
 * parses it and, for a file with "runs", lets ClaimRun choose one list. The claim files stay on
 * disk and carry the count from one start to the next, so removing them begins the numbering
 * again.
 */
#include "script_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace standin {

bool ParseScriptOption(int argc, char** argv, int* i, ScriptOptions* options) {
  const std::string arg = argv[*i];
  if (*i + 1 >= argc) return false;
  const std::string value = argv[*i + 1];
  if (arg == "--script") {
    options->file = value;
  } else if (arg == "--script-json") {
    options->text = value;
  } else if (arg == "--wait-ms") {
    char* end = nullptr;
    long ms = std::strtol(value.c_str(), &end, 10);
    // "500ms" is refused because the number stops at the "m"; zero and negative waits are refused
    // too.
    if (*end != '\0' || ms <= 0) return false;
    options->wait = std::chrono::milliseconds(ms);
  } else {
    return false;
  }
  // Leaves *i on the value, not behind it; the caller's own step moves past it.
  ++*i;
  return true;
}

bool ParseJson(const std::string& text, Json::Value* value, std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), value, error);
}

namespace {

// The lowest run number not yet claimed by a start before this one.
bool ClaimRun(const std::string& file, const Json::Value& runs, Json::Value* steps, std::string* error) {
  if (!runs.isArray() || runs.empty()) {
    *error = "\"runs\" is not a non-empty list of scripts";
    return false;
  }
  // With two lists, starts 0 and 1 play their own, and n = 5 gives min(5, 1) = 1, the last one.
  for (Json::ArrayIndex n = 0;; ++n) {
    const std::string claim = file + ".run" + std::to_string(n);
    // O_EXCL makes the check and the creation one step: of two starts at the same number, one gets
    // EEXIST and tries the next.
    int fd = open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      *error = "cannot create " + claim + ": " + std::strerror(errno);
      return false;
    }
    // The existence of the file is the claim, so nothing is written to it and closing it gives
    // nothing back.
    close(fd);
    *steps = runs[std::min(n, runs.size() - 1)];
    return true;
  }
}

}  // namespace

bool LoadScript(const ScriptOptions& options, Json::Value* steps, std::string* error) {
  std::string text = options.text;
  if (text.empty() && !options.file.empty()) {
    std::ifstream in(options.file, std::ios::binary);
    if (!in) {
      *error = "cannot read " + options.file;
      return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  if (text.empty()) {
    *steps = Json::Value(Json::arrayValue);
    return true;
  }
  if (!ParseJson(text, steps, error)) return false;
  if (options.text.empty() && steps->isObject() && steps->isMember("runs")) {
    // A copy, since ClaimRun writes its choice into *steps, the very value the lists come from.
    Json::Value runs = (*steps)["runs"];
    if (!ClaimRun(options.file, runs, steps, error)) return false;
  }
  if (!steps->isArray()) {
    *error = "the script is not a list of steps";
    return false;
  }
  return true;
}

}  // namespace standin
