#pragma once

// A scriptable HTTP/1.1 server on 127.0.0.1 for tests of everything that
// talks HTTP. It listens on an ephemeral port, answers each request from a
// per-path script (fixed reply, a sequence of replies, or a handler that
// computes one), logs every request it read, and can misbehave on purpose:
// delay, hold a connection open without answering, cut a body short and
// close or stall. With Options::tls it serves HTTPS with a certificate made
// when the server is built; clients trust it through CaFile().
//
// Threads: one accept thread and one thread per connection, all joined by
// Stop() (and the destructor), which also wakes every held connection.
// Handlers run on connection threads. One request per connection: every
// reply carries "Connection: close". The server ignores SIGPIPE for the
// process so that a client hanging up never kills the test.
//
// Answers that cost a client: a body made as it is written (huge, or
// without end, never held whole here), a body paced a few bytes at a time
// (a trickle), any status with such a body, and a redirect to itself. The
// server records how much of each body it wrote before the reply ended, so
// a test can tell how far a client read without timing it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestRecord {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // the target before "?"
  std::string query;   // the target after "?", without it
  HttpHeaders headers;  // in arrival order, names as sent
  std::string body;     // Content-Length or chunked body, decoded
  bool tls = false;

  // The first value of the header (name compared without case); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Every value of the header, in arrival order.
  std::vector<std::string> Headers(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string reason;   // empty: the usual phrase for the status
  HttpHeaders headers;  // Content-Length and Connection are added unless given here
  std::string body;

  // Waited before anything is written (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Write nothing at all and keep the connection open until the client
  // leaves or the server stops: a peer that never answers.
  bool hold_open = false;
  // Close the connection without writing anything: a peer that drops it.
  bool drop = false;
  // Write only this many bytes of the body (the headers still announce all
  // of it), then close the connection, or keep it open without writing more
  // when `stall_after_cut` is set (a stalling host).
  std::optional<size_t> body_cut;
  bool stall_after_cut = false;
  // No Content-Length: the body ends when the connection closes.
  bool omit_content_length = false;

  // After `body`, `stream_piece` written again and again (made as it goes,
  // never held whole): `stream_bytes` bytes of it, or without end while
  // `endless` is set, until the client leaves or the server stops. The
  // headers announce body and stream together; an endless body has no
  // Content-Length and would end with the connection.
  std::string stream_piece;
  uint64_t stream_bytes = 0;
  bool endless = false;
  // The body's pace: `pace_bytes` at a time, each followed by
  // `pace_interval` of rest. 0: as fast as the client reads.
  size_t pace_bytes = 0;
  std::chrono::milliseconds pace_interval{0};

  static HttpReply Ok(std::string body, std::string content_type = "text/plain");
  static HttpReply Status(int status, std::string body = "");
  static HttpReply Redirect(int status, std::string location);
  static HttpReply HoldOpen();
  static HttpReply CloseMidBody(std::string body, size_t bytes_sent);
  static HttpReply StallMidBody(std::string body, size_t bytes_sent);
  // A JSON object of exactly `bytes` bytes (at least 64): a "result" of 0
  // and an array of small objects, the many values a JSON tree of it holds.
  static HttpReply HugeJson(size_t bytes);
  // `bytes` of `piece` repeated (Content-Length announced), never held whole.
  static HttpReply Streamed(int status, uint64_t bytes, std::string piece = "0123456789abcdef");
  // A body that never ends (no Content-Length), with the given status.
  static HttpReply Endless(int status = 200, std::string piece = "0123456789abcdef");

  // The body paced: `bytes` at a time, then `interval` of rest. Returns
  // *this, for chaining (HttpReply::Endless().Paced(1, 500ms): a trickle).
  HttpReply& Paced(size_t bytes, std::chrono::milliseconds interval);

  // Adds (or replaces) a header and returns *this, for chaining.
  HttpReply& With(std::string name, std::string value);
};

using HttpHandler = std::function<HttpReply(const HttpRequestRecord&)>;

// How one reply ended.
struct HttpReplyRecord {
  std::string path;         // of the request it answered
  int status = 0;
  uint64_t body_bytes = 0;  // body bytes written (a few KiB at a time)
  bool complete = false;    // the whole reply was written; false when the
                            // client left, the server stopped, or the body
                            // had no end
};

class HttpTestServer {
 public:
  struct Options {
    bool tls = false;
    // The names the certificate is issued for: IP addresses or DNS names.
    std::vector<std::string> cert_names = {"127.0.0.1", "localhost"};
    // Serve this certificate and key (PEM files) instead of making one;
    // CaFile() is then `cert_file`.
    std::string cert_file = "";
    std::string key_file = "";
    // The port to listen on; 0: an ephemeral one.
    uint16_t port = 0;
  };

  HttpTestServer();
  explicit HttpTestServer(Options options);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string HostPort() const;
  // "http://127.0.0.1:<port>" (or https)
  std::string BaseUrl() const;
  // BaseUrl() + path_and_query (which starts with "/")
  std::string Url(std::string_view path_and_query) const;
  // The certificate in PEM, for the client's CA option; empty without TLS.
  const std::string& CaFile() const { return ca_file_; }

  // Scripts by exact path (the target without its query). The last call
  // for a path wins.
  void SetReply(const std::string& path, HttpReply reply);
  // Served in turn; the last one repeats.
  void SetReplies(const std::string& path, std::vector<HttpReply> replies);
  void SetHandler(const std::string& path, HttpHandler handler);
  // For paths without a script. Without one the server answers 404.
  void SetDefaultHandler(HttpHandler handler);
  // Answers `path` with a redirect (`status`) to itself, for ever.
  void SetRedirectLoop(const std::string& path, int status = 302);

  // The log of requests read so far, in the order they were read.
  std::vector<HttpRequestRecord> Requests() const;
  size_t RequestCount() const;
  // Waits until at least `count` requests were read; false on time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Connections accepted so far (a TLS client that gave up in the handshake
  // counts here but sends no request).
  size_t ConnectionCount() const;
  // The replies that have ended so far (written whole, or the client left),
  // in the order they ended; a reply still being written is not among them.
  std::vector<HttpReplyRecord> Replies() const;
  // Waits until at least `count` replies have ended; false on time-out.
  bool WaitForReplies(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Closes the listener, wakes held connections and joins every thread.
  // Called by the destructor; safe to call twice.
  void Stop();

 private:
  struct Script;
  class Tls;

  void AcceptLoop();
  void ServeConnection(int fd);
  HttpReply ReplyFor(const HttpRequestRecord& request);
  void RecordReply(HttpReplyRecord record);

  Options options_;
  uint16_t port_ = 0;
  std::string ca_file_;
  std::shared_ptr<void> ca_dir_;  // the folder holding ca_file_, removed with the server
  std::unique_ptr<Tls> tls_;

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};

  mutable std::mutex mutex_;
  mutable std::condition_variable requests_changed_;
  std::map<std::string, std::shared_ptr<Script>> scripts_;
  HttpHandler default_handler_;
  std::vector<HttpRequestRecord> requests_;
  std::vector<HttpReplyRecord> replies_;
  size_t connections_ = 0;
  bool stopped_ = false;

  std::thread accept_thread_;
  std::vector<std::thread> connection_threads_;
};

}  // namespace test_support
