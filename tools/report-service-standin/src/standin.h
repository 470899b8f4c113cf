#pragma once

// The report service stand-in: a local HTTP(S) server at
// "/analytics/qsvsync" that opens every request with its own reading of the
// envelope, writes it as one JSON line, and answers from a script.
//
// Threads: requests are served on the test server's connection threads;
// the script and the output are guarded by the stand-in's lock.

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "test_support/http_test_server.h"

namespace report_standin {

inline constexpr const char* kServicePath = "/analytics/qsvsync";

struct StandinOptions {
  uint16_t port = 0;
  bool tls = false;
  std::string cert_file;
  std::string key_file;
};

class Standin {
 public:
  // Starts serving at once; throws std::runtime_error when it cannot.
  Standin(StandinOptions options, std::ostream& out);
  ~Standin();

  std::string BaseUrl() const { return server_->BaseUrl(); }
  const std::string& CaFile() const { return server_->CaFile(); }

  // A reply or a list of replies served in turn (the last repeats). False,
  // nothing changed, with `error` set, for a malformed script.
  bool SetScript(const Json::Value& script, std::string* error);
  Json::Value ListeningLine() const;
  void Print(const Json::Value& line);
  void Stop();

  // The HTTP answer a script reply describes (pure, for tests).
  static test_support::HttpReply MakeReply(const Json::Value& reply, Json::Value* summary);

 private:
  test_support::HttpReply Handle(const test_support::HttpRequestRecord& request);

  const StandinOptions options_;
  std::ostream& out_;
  std::unique_ptr<test_support::HttpTestServer> server_;
  std::mutex mutex_;
  std::vector<Json::Value> replies_;
  size_t next_ = 0;
  uint64_t seq_ = 0;
};

}  // namespace report_standin
