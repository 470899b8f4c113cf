#pragma once

// The web API stand-in: a local HTTP(S) server that answers the product web
// API's and the trace service's operations and the object-storage PUT from
// scripted replies, checks what the client sends (cookie, Referer, content
// type, bodies, the upload's signature, the confirmation's query) and
// writes one JSON line per request.
//
// Threads: requests are served on the test server's connection threads;
// the script, the stand-in's state and the output are each guarded by the
// stand-in's lock.

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "operations.h"
#include "stash_check.h"
#include "test_support/http_test_server.h"

namespace webapi_standin {

struct StandinOptions {
  uint16_t port = 0;
  bool tls = false;
  std::string cert_file;  // with key_file: serve this certificate
  std::string key_file;
  std::string upload_dir;  // where uploaded packages are kept; empty: not kept
  std::string secret_id;   // the q-ak an upload must carry
};

class Standin {
 public:
  // Starts serving at once; throws std::runtime_error when it cannot.
  Standin(StandinOptions options, std::ostream& out);
  ~Standin();

  uint16_t port() const { return server_->port(); }
  std::string BaseUrl() const { return server_->BaseUrl(); }
  const std::string& CaFile() const { return server_->CaFile(); }

  // Sets the replies of the operations `script` names (an object of
  // operation name to a reply, or to a list of replies served in turn, the
  // last repeating); other operations keep theirs. False, nothing changed,
  // with `error` set for an unknown name or a malformed reply.
  bool SetScript(const Json::Value& script, std::string* error);
  void ResetScript();

  // The JSON line written when serving started.
  Json::Value ListeningLine() const;
  void Print(const Json::Value& line);

  void Stop();

 private:
  struct Turns {
    std::vector<Json::Value> replies;
    size_t next = 0;
  };

  test_support::HttpReply Handle(const test_support::HttpRequestRecord& request);
  test_support::HttpReply HandleControl(const test_support::HttpRequestRecord& request);
  // The problems of a web API or trace-service call (cookie, content type,
  // Referer, the body or the confirmation's query); fills `body` and the
  // request's line.
  std::vector<std::string> CheckWebCall(const Operation& op, const test_support::HttpRequestRecord& request,
                                        Json::Value* body, Json::Value* line);
  // The problems of an upload: what was issued for its path, its signature.
  std::vector<std::string> CheckUpload(const test_support::HttpRequestRecord& request, Json::Value* line);
  // The scripted (or default) answer of a request that passed its checks.
  test_support::HttpReply Answer(const Operation& op, const test_support::HttpRequestRecord& request,
                                 const Json::Value& body, Json::Value* line);
  Json::Value NextReply(const std::string& op);
  std::string Scheme() const { return options_.tls ? "https://" : "http://"; }

  const StandinOptions options_;
  std::ostream& out_;
  std::unique_ptr<test_support::HttpTestServer> server_;
  std::atomic<uint64_t> seq_{0};

  std::mutex mutex_;  // guards everything below and the output
  std::map<std::string, Turns> script_;
  std::map<std::string, IssuedSignature> issued_;  // upload path -> its signing values
  std::set<std::string> uploaded_;                 // file names whose package arrived
  std::map<uint64_t, std::string> profiles_;       // game id -> client_config
};

}  // namespace webapi_standin
