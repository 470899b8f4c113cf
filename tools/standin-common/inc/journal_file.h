#pragma once

// A stand-in's journal: one JSON line per record (stamped with "t", the
// milliseconds since the epoch, unless it has one), appended to the file named
// by an environment variable (0600). Lines from several threads never
// interleave: each is one write under a lock. The variable is looked at on
// every line, so a program (or a test) may name a new journal between
// sessions; without it nothing is written.

#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>

namespace standin {

class JournalFile {
 public:
  explicit JournalFile(std::string variable);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  void Append(const Json::Value& line);

 private:
  const std::string variable_;
  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<Json::StreamWriter> writer_;
};

}  // namespace standin
