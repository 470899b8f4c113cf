#pragma once

// The stand-in's journal: one JSON line per call it received (and per
// callback it made), appended to the file named by CIRRASDK_JOURNAL. Lines
// from several threads never interleave: each is one write under a lock.

#include <json/json.h>

#include <string>

namespace cirrasdk_standin {

// Appends {"call": name, ...fields} (no file: nothing).
void JournalCall(const std::string& name, Json::Value fields = Json::Value(Json::objectValue));
// Appends {"callback": name, ...fields}.
void JournalCallback(const std::string& name, Json::Value fields = Json::Value(Json::objectValue));

}  // namespace cirrasdk_standin
