#include "test_support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "test_support/temp_dir.h"

namespace test_support {
namespace {

// Tested before each further read, so the buffer can exceed this by up to one read of 16384 bytes.
constexpr size_t kMaxHeaderBytes = 1 << 20;
// A request with a larger body is dropped: its connection closes without a reply.
constexpr size_t kMaxBodyBytes = 64u << 20;
// A body goes out in writes of at most this much (the unit in which the
// bytes written are counted).
constexpr size_t kWriteChunk = 16 << 10;

// The sizes are compared first because std::equal reads b as far as a goes. The casts are needed
// since tolower is undefined for a negative char.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A status not listed still gets a word, so the status line keeps its three parts.
    default: return "Status";
  }
}

// Owns one file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  // With two owners the second close could hit a descriptor that another thread had just been
  // given under the same number.
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One deleter for four OpenSSL types: the pointer's type picks the overload.
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* x) const { X509_free(x); }
};

// One accepted connection, plain or TLS, on a non-blocking socket. Every
// wait also watches the server's stop pipe, so no call blocks past Stop().
class Channel {
 public:
  // Both descriptors are borrowed and must stay open as long as the channel; SSL_set_fd leaves
  // closing the socket to its owner. A null ctx makes the channel plain.
  Channel(int fd, int stop_fd, SSL_CTX* ctx) : fd_(fd), stop_fd_(stop_fd) {
    if (ctx != nullptr) {
      ssl_.reset(SSL_new(ctx));
      if (ssl_) SSL_set_fd(ssl_.get(), fd);
    }
  }

  bool Handshake() {
    if (!ssl_) return true;
    for (;;) {
      // On a non-blocking socket the handshake takes several calls: SSL_accept is repeated after
      // each wait until it returns 1.
      int rc = SSL_accept(ssl_.get());
      if (rc == 1) return true;
      if (!WaitFor(SSL_get_error(ssl_.get(), rc))) return false;
    }
  }

  // >0 bytes read, 0 at the end of the stream, -1 on error or stop.
  ssize_t Read(char* buf, size_t n) {
    for (;;) {
      if (ssl_) {
        int rc = SSL_read(ssl_.get(), buf, static_cast<int>(n));
        if (rc > 0) return rc;
        int err = SSL_get_error(ssl_.get(), rc);
        // The peer's close_notify is the orderly end of a TLS stream. A connection that breaks off
        // without one is reported as an error.
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (!WaitFor(err)) return -1;
      } else {
        ssize_t rc = recv(fd_, buf, n, 0);
        if (rc >= 0) return rc;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!Wait(POLLIN)) return -1;
      }
    }
  }

  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        // After a wait OpenSSL expects the same write again. The view moves on success alone, so
        // the retry passes the same data and length.
        int rc = SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
        if (rc > 0) {
          data.remove_prefix(static_cast<size_t>(rc));
          continue;
        }
        if (!WaitFor(SSL_get_error(ssl_.get(), rc))) return false;
      } else {
        // A client that hung up then gives EPIPE here instead of a SIGPIPE.
        ssize_t rc = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (rc >= 0) {
          data.remove_prefix(static_cast<size_t>(rc));
          continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!Wait(POLLOUT)) return false;
      }
    }
    return true;
  }

  // Sleeps up to `ms` (forever for -1) unless the server stops or, with
  // `until_peer_leaves`, the client closes its side. False when cut short.
  bool Idle(int ms, bool until_peer_leaves) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = -1;
      if (ms >= 0) {
        // Rounded up: a rest of under a millisecond rounded down to none
        // ended the wait short of what the reply was scripted to take.
        auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (rest.count() <= 0) return true;
        left = static_cast<int>(rest.count());
      }
      // poll reports POLLHUP and POLLERR even when no events are asked for, so a reset connection
      // cuts the wait short without `until_peer_leaves` too.
      pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd_, static_cast<short>(until_peer_leaves ? POLLIN : 0), 0}};
      int rc = poll(fds, 2, left);
      if (rc < 0 && errno != EINTR) return false;
      // After a timeout or an interrupting signal the loop works out the rest again; the deadline
      // test at its top is what ends a full sleep.
      if (rc <= 0) continue;
      if (fds[0].revents != 0) return false;
      if (fds[1].revents & (POLLHUP | POLLERR)) return false;
      if (fds[1].revents & POLLIN) {
        // Whatever the client still sends is not read as a request; only
        // its hang-up matters here.
        char sink[4096];
        // On a TLS channel this takes encrypted bytes from beneath the SSL object, which cannot
        // read on afterwards. The callers that pass `until_peer_leaves` do so once the request has
        // been read.
        ssize_t n = recv(fd_, sink, sizeof(sink), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
      }
    }
  }

  void Shutdown() {
    // Sends close_notify without waiting for the peer's, so a TLS client sees an orderly end of
    // the stream.
    if (ssl_) SSL_shutdown(ssl_.get());
  }

 private:
  // A TLS read may need the socket writable and a write may need it readable, so the direction
  // comes from OpenSSL's error and not from the calling method. Other errors end the call.
  bool WaitFor(int ssl_error) {
    if (ssl_error == SSL_ERROR_WANT_READ) return Wait(POLLIN);
    if (ssl_error == SSL_ERROR_WANT_WRITE) return Wait(POLLOUT);
    return false;
  }

  bool Wait(short events) {
    for (;;) {
      pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd_, events, 0}};
      int rc = poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // The stop pipe is looked at first, so a stop wins over a socket that is ready as well.
      if (fds[0].revents != 0) return false;
      // Errors and hang-ups count as ready: the read or write tried next reports them.
      if (fds[1].revents != 0) return true;
    }
  }

  int fd_;
  int stop_fd_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

// Reads one request from the channel: head, then a Content-Length or
// chunked body. Answers "Expect: 100-continue" itself.
class RequestReader {
 public:
  explicit RequestReader(Channel* channel) : channel_(channel) {}

  // False means a malformed or oversized request, a closed connection or a stop; ServeConnection
  // then closes without replying. Bytes read past the head stay in buffer_ as the start of the
  // body.
  bool Read(HttpRequestRecord* request) {
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHeaderBytes || !More()) return false;
    }
    if (!ParseHead(buffer_.substr(0, head_end), request)) return false;
    // The 4 bytes are the last header's line break and the empty line.
    buffer_.erase(0, head_end + 4);

    // A client that sends this header may hold its body back until the interim reply comes, so the
    // reply must go out before the body is read, or both sides would wait.
    if (EqualsNoCase(request->Header("Expect"), "100-continue")) {
      if (!channel_->WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }
    // Looked at before Content-Length, since chunked coding takes precedence when a request has
    // both.
    if (EqualsNoCase(request->Header("Transfer-Encoding"), "chunked")) return ReadChunked(&request->body);
    std::string length_text = request->Header("Content-Length");
    // Without either header the request has no body.
    if (length_text.empty()) return true;
    size_t length = std::stoul(length_text);
    if (length > kMaxBodyBytes) return false;
    if (!Need(length)) return false;
    request->body = buffer_.substr(0, length);
    return true;
  }

 private:
  bool More() {
    char buf[16384];
    ssize_t n = channel_->Read(buf, sizeof(buf));
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  bool Need(size_t n) {
    while (buffer_.size() < n) {
      if (!More()) return false;
    }
    return true;
  }

  // Takes one line off the buffer, without its line break; an empty line gives an empty string and
  // true.
  bool ReadLine(std::string* line) {
    size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHeaderBytes || !More()) return false;
    }
    *line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return true;
  }

  bool ReadChunked(std::string* body) {
    for (;;) {
      std::string line;
      if (!ReadLine(&line)) return false;
      // Chunk sizes are hexadecimal, and stoul stops at the first other character, so an extension
      // is ignored: "1a;x=1" gives 26.
      size_t size = std::stoul(line, nullptr, 16);
      if (size == 0) {
        // Trailers up to the empty line.
        while (ReadLine(&line) && !line.empty()) {
        }
        return true;
      }
      // The limit holds for the sum of the chunks. The extra 2 bytes are the line break after the
      // data: for "5", then "hello", 7 bytes are awaited, 5 appended and 7 erased.
      if (body->size() + size > kMaxBodyBytes || !Need(size + 2)) return false;
      body->append(buffer_, 0, size);
      buffer_.erase(0, size + 2);
    }
  }

  // Splits "GET /a?x=1 HTTP/1.1" into method GET, target /a?x=1, path /a and query x=1. The
  // version is not looked at. The head comes without its closing empty line, so its last line has
  // no line break.
  static bool ParseHead(const std::string& head, HttpRequestRecord* request) {
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' ');
    // Searching from the end keeps spaces inside the target. If both searches find the same space,
    // a part is missing and the request is refused.
    size_t sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    request->method = first.substr(0, sp1);
    request->target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = request->target.find('?');
    request->path = request->target.substr(0, q);
    request->query = q == std::string::npos ? "" : request->target.substr(q + 1);
    size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(at, end - at);
      size_t colon = line.find(':');
      // A line without a colon is skipped. Repeated headers stay separate entries, in the order
      // sent.
      if (colon != std::string::npos) {
        request->headers.emplace_back(line.substr(0, colon), Trim(std::string_view(line).substr(colon + 1)));
      }
      // After the last line this lands past the end of the head, which ends the loop.
      at = end + 2;
    }
    return true;
  }

  Channel* channel_;
  std::string buffer_;
};

// Scripted headers win over the computed ones. Content-Length announces the full body even when
// body_cut will send less: a body of 100 bytes cut at 40 is announced as 100, which is how the
// client can tell that it was cut.
std::string ReplyHead(const HttpReply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? ReasonPhrase(reply.status) : reply.reason) + "\r\n";
  bool has_length = false;
  bool has_connection = false;
  for (const auto& [name, value] : reply.headers) {
    has_length |= EqualsNoCase(name, "Content-Length");
    has_connection |= EqualsNoCase(name, "Connection");
    head += name + ": " + value + "\r\n";
  }
  // Without a length the client knows the end of the body by the closing of the connection.
  if (!has_length && !reply.omit_content_length && !reply.endless) {
    head += "Content-Length: " + std::to_string(reply.body.size() + reply.stream_bytes) + "\r\n";
  }
  // A connection serves a single request, so the client is told not to reuse it.
  if (!has_connection) head += "Connection: close\r\n";
  return head + "\r\n";
}

// Writes the reply's body: `body` (cut short when scripted so; a cut body
// streams nothing after it), then the streamed part, at the reply's pace.
// Adds what went out to `*written`; true when all of it did.
bool WriteBody(Channel& channel, const HttpReply& reply, uint64_t* written) {
  std::string_view fixed = reply.body;
  if (reply.body_cut && *reply.body_cut < fixed.size()) fixed = fixed.substr(0, *reply.body_cut);
  const bool streams = !reply.body_cut && (reply.endless || reply.stream_bytes > 0);
  // An empty piece would leave the loop below without progress and make the modulo divide by zero.
  const std::string piece = reply.stream_piece.empty() ? std::string("0") : reply.stream_piece;
  // Any stretch of the stream, whatever its phase in the piece, is a
  // window of this text.
  std::string pattern;
  if (streams) {
    while (pattern.size() < kWriteChunk + piece.size()) pattern += piece;
  }
  const size_t unit = reply.pace_bytes > 0 ? reply.pace_bytes : kWriteChunk;
  size_t fixed_at = 0;
  uint64_t streamed = 0;
  for (;;) {
    std::string_view next;
    if (fixed_at < fixed.size()) {
      next = fixed.substr(fixed_at, unit);
      fixed_at += next.size();
    } else if (streams && (reply.endless || streamed < reply.stream_bytes)) {
      // The cap holds for a larger pace too, since the pattern has room for a window of
      // kWriteChunk bytes at most.
      uint64_t n = std::min(unit, kWriteChunk);
      if (!reply.endless) n = std::min<uint64_t>(n, reply.stream_bytes - streamed);
      // The window starts at the phase the stream has reached. With the piece "abc" the first
      // 16384 bytes end in 'a', and 16384 % 3 = 1 starts the next write at 'b'.
      next = std::string_view(pattern).substr(streamed % piece.size(), static_cast<size_t>(n));
      streamed += n;
    } else {
      return true;
    }
    // A piece is counted once it is written whole; of a write that fails midway nothing is added,
    // though part of it may have gone out.
    if (!channel.WriteAll(next)) return false;
    *written += next.size();
    // The pause follows the last piece as well. It also notices a client that leaves, which ends
    // the body early.
    if (reply.pace_bytes > 0 && !channel.Idle(static_cast<int>(reply.pace_interval.count()), true)) return false;
  }
}

}  // namespace

// ---- certificate and TLS context ----

class HttpTestServer::Tls {
 public:
  // Makes a fresh key and a self-signed certificate for `names`, writes the
  // certificate to `pem_path` and builds the server context.
  Tls(const std::vector<std::string>& names, const std::string& pem_path) {
    std::unique_ptr<EVP_PKEY, SslFree> key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("test server: key generation failed");
    std::unique_ptr<X509, SslFree> cert(X509_new());
    // The field counts from zero, so 2 is X.509 version 3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    // Taken from the clock so that certificates of different runs differ; the mask keeps the
    // number within 31 bits and so not negative.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr) & 0x7fffffff));
    // Starting an hour in the past allows for clocks that differ a little. The end lies seven days
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    std::string cn = names.empty() ? "orbion test server" : names.front();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Issuer and subject are the same, so a client can verify the certificate with the certificate
    // itself as its CA file.
    X509_set_issuer_name(cert.get(), name);

    std::string san;
    for (const std::string& n : names) {
      in_addr addr{};
      san += san.empty() ? "" : ",";
      san += (inet_pton(AF_INET, n.c_str(), &addr) == 1 ? "IP:" : "DNS:") + n;
    }
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // The context supplies the certificate from which "hash" computes the key identifier, so the
    // public key must be set before this.
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    AddExtension(cert.get(), &v3, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), &v3, NID_subject_key_identifier, "hash");
    if (!san.empty()) AddExtension(cert.get(), &v3, NID_subject_alt_name, san.c_str());
    // Signing comes last because the signature covers the names, dates and extensions set above; a
    // later change would invalidate it.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("test server: signing failed");

    FILE* f = std::fopen(pem_path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("test server: cannot write " + pem_path);
    PEM_write_X509(f, cert.get());
    std::fclose(f);

    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    // The context takes its own references to the certificate and the key, so both can be freed
    // when the constructor returns.
    if (!ctx_ || SSL_CTX_use_certificate(ctx_.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_.get(), key.get()) != 1) {
      throw std::runtime_error("test server: TLS context set-up failed");
    }
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
  }

  // Serves a given certificate and key.
  Tls(const std::string& cert_file, const std::string& key_file) {
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    // The chain file holds the server's certificate first, then any intermediates. The last check
    // refuses a key that does not belong to the certificate.
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_.get(), cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx_.get()) != 1) {
      throw std::runtime_error("test server: cannot use the certificate " + cert_file + " with the key " + key_file);
    }
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
  }

  SSL_CTX* ctx() const { return ctx_.get(); }

 private:
  static void AddExtension(X509* cert, X509V3_CTX* v3, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, v3, nid, value);
    if (ext == nullptr) throw std::runtime_error(std::string("test server: bad extension ") + value);
    // X509_add_ext stores a copy, so the extension is still this function's to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  std::unique_ptr<SSL_CTX, SslFree> ctx_;
};

// ---- scripts ----

struct HttpTestServer::Script {
  // Used when `handler` is empty. `next` counts the replies handed out and may run past the end of
  // the list; ReplyFor limits the index.
  std::vector<HttpReply> replies;
  size_t next = 0;
  HttpHandler handler;
};

// The first header of that name, whatever its case. A missing header and an empty one both give an
// empty string; HasHeader tells them apart.
std::string HttpRequestRecord::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsNoCase(n, name)) return v;
  }
  return {};
}

bool HttpRequestRecord::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualsNoCase(h.first, name); });
}

std::vector<std::string> HttpRequestRecord::Headers(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : headers) {
    if (EqualsNoCase(n, name)) values.push_back(v);
  }
  return values;
}

HttpReply HttpReply::Ok(std::string body, std::string content_type) {
  HttpReply r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

HttpReply HttpReply::Status(int status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpReply HttpReply::Redirect(int status, std::string location) {
  HttpReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Not even a status line is sent: the connection stays silent until the client leaves or the
// server stops.
HttpReply HttpReply::HoldOpen() {
  HttpReply r;
  r.hold_open = true;
  return r;
}

HttpReply HttpReply::CloseMidBody(std::string body, size_t bytes_sent) {
  HttpReply r;
  r.body = std::move(body);
  // The body is kept whole and cut while writing, so that the head still announces its full
  // length.
  r.body_cut = bytes_sent;
  return r;
}

HttpReply HttpReply::StallMidBody(std::string body, size_t bytes_sent) {
  HttpReply r = CloseMidBody(std::move(body), bytes_sent);
  // After the cut the connection stays open instead of closing, so the client waits for the
  // missing bytes.
  r.stall_after_cut = true;
  return r;
}

HttpReply HttpReply::HugeJson(size_t bytes) {
  const std::string head = R"({"result":0,"list":[)";
  const std::string item = R"({"id":1,"name":"abcdefgh"},)";
  const std::string last = R"({"id":1,"name":")";
  const std::string end = R"("}]})";
  // The fixed parts take 20, 16 and 4 bytes, so a request for fewer than 40 gives 40.
  if (bytes < head.size() + last.size() + end.size()) bytes = head.size() + last.size() + end.size();
  std::string body;
  body.reserve(bytes);
  body += head;
  while (body.size() + item.size() + last.size() + end.size() <= bytes) body += item;
  // The repeated items end in a comma, so this last one without a comma keeps the JSON valid. For
  // 100 bytes: 20 of head, two items of 27, 16 here, 6 of filler and 4 at the end.
  body += last;
  // The last name takes up what is left, so the text is exactly `bytes` long.
  body.append(bytes - body.size() - end.size(), 'z');
  body += end;
  return Ok(std::move(body), "application/json");
}

// The bytes are produced while they are written, so a huge reply does not need its size in memory.
HttpReply HttpReply::Streamed(int status, uint64_t bytes, std::string piece) {
  HttpReply r;
  r.status = status;
  r.stream_piece = std::move(piece);
  r.stream_bytes = bytes;
  return r;
}

HttpReply HttpReply::Endless(int status, std::string piece) {
  HttpReply r;
  r.status = status;
  r.stream_piece = std::move(piece);
  r.endless = true;
  return r;
}

HttpReply& HttpReply::Paced(size_t bytes, std::chrono::milliseconds interval) {
  pace_bytes = bytes;
  pace_interval = interval;
  return *this;
}

// Replaces the first header of that name, whatever its case, and appends one if there is none; so
// a Content-Type set by Ok can be overridden.
HttpReply& HttpReply::With(std::string name, std::string value) {
  for (auto& h : headers) {
    if (EqualsNoCase(h.first, name)) {
      h.second = std::move(value);
      return *this;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// ---- server ----

HttpTestServer::HttpTestServer() : HttpTestServer(Options{}) {}

HttpTestServer::HttpTestServer(Options options) : options_(std::move(options)) {
  // Holds for the whole process. OpenSSL writes to the socket without MSG_NOSIGNAL, so a client
  // that hangs up could otherwise end the test process.
  signal(SIGPIPE, SIG_IGN);
  if (options_.tls && !options_.cert_file.empty()) {
    ca_file_ = options_.cert_file;
    tls_ = std::make_unique<Tls>(options_.cert_file, options_.key_file);
  } else if (options_.tls) {
    auto dir = std::make_shared<TempDir>("orbion-test-cert");
    ca_file_ = dir->File("cert.pem");
    tls_ = std::make_unique<Tls>(options_.cert_names, ca_file_);
    // Shared ownership keeps the temporary folder, and with it the file ca_file_ names, while the
    // server holds it.
    ca_dir_ = dir;
  }
  if (pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("test server: pipe failed");
  // Non-blocking because a connection that poll reported may be gone before accept4, which would
  // then block where the stop pipe is not watched.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options_.port);
  socklen_t len = sizeof(addr);
  if (listen_fd_ >= 0 && options_.port != 0) {
    // A fixed port is often the one a previous run just left.
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  // With port 0 the kernel picks a free port; getsockname writes it into addr, where port_ is read
  // from.
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, as Stop's own calls may change errno. Stop must be called here since the
    // destructor does not run for a constructor that throws.
    int err = errno;
    Stop();
    throw std::runtime_error(std::string("test server: cannot listen: ") + std::strerror(err));
  }
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() { Stop(); }

// The first call does the work and later ones return at once, so the destructor may follow an
// explicit Stop. The lock is released before the joins: connection threads take it to record their
// replies, and holding it would deadlock.
void HttpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (stop_pipe_[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(stop_pipe_[1], &byte, 1);
    (void)ignored;
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  // The accept thread is gone, so the list no longer grows.
  for (std::thread& t : connection_threads_) t.join();
  connection_threads_.clear();
  // Closed after the joins, because the threads poll these descriptors until they end.
  for (int* fd : {&listen_fd_, &stop_pipe_[0], &stop_pipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  requests_changed_.notify_all();
}

std::string HttpTestServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpTestServer::BaseUrl() const { return (options_.tls ? "https://" : "http://") + HostPort(); }

std::string HttpTestServer::Url(std::string_view path_and_query) const {
  return BaseUrl() + std::string(path_and_query);
}

void HttpTestServer::SetReply(const std::string& path, HttpReply reply) {
  SetReplies(path, std::vector<HttpReply>{std::move(reply)});
}

// Replaces the path's earlier script or handler, and the new list starts from its first reply.
void HttpTestServer::SetReplies(const std::string& path, std::vector<HttpReply> replies) {
  auto script = std::make_shared<Script>();
  script->replies = std::move(replies);
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[path] = script;
}

void HttpTestServer::SetHandler(const std::string& path, HttpHandler handler) {
  auto script = std::make_shared<Script>();
  script->handler = std::move(handler);
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[path] = script;
}

void HttpTestServer::SetDefaultHandler(HttpHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_handler_ = std::move(handler);
}

void HttpTestServer::SetRedirectLoop(const std::string& path, int status) {
  // The target is this server's own absolute URL for the same path, so a client that follows it
  // comes back here.
  SetReply(path, HttpReply::Redirect(status, Url(path)));
}

std::vector<HttpRequestRecord> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t HttpTestServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// `count` is the total since the server started, not a number of new requests; if it is already
// reached the call returns true at once. False means the timeout passed.
bool HttpTestServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return requests_changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

size_t HttpTestServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

std::vector<HttpReplyRecord> HttpTestServer::Replies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_;
}

// A reply is recorded when its connection thread is done with it, so this can come well after the
// matching request was counted.
bool HttpTestServer::WaitForReplies(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return requests_changed_.wait_for(lock, timeout, [&] { return replies_.size() >= count; });
}

void HttpTestServer::RecordReply(HttpReplyRecord record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(record));
  }
  requests_changed_.notify_all();
}

void HttpTestServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The client may have given up in the meantime; the loop goes back to waiting.
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the handshake, so a connection that fails TLS or sends no request counts too.
    ++connections_;
    connection_threads_.emplace_back([this, fd] { ServeConnection(fd); });
  }
}

HttpReply HttpTestServer::ReplyFor(const HttpRequestRecord& request) {
  HttpHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up by the path without its query, so /a?x=1 uses the script for /a.
    auto it = scripts_.find(request.path);
    if (it != scripts_.end()) {
      Script& s = *it->second;
      if (!s.handler) {
        if (s.replies.empty()) return HttpReply::Status(404);
        // The last reply repeats: a list of 503 and 200 answers 503, 200, 200 and so on.
        HttpReply r = s.replies[std::min(s.next, s.replies.size() - 1)];
        ++s.next;
        return r;
      }
      handler = s.handler;
    } else {
      handler = default_handler_;
    }
  }
  // Called on a copy, with the lock released: a handler may then use the server's own methods,
  // which take mutex_, and a slow one does not hold up other connections.
  return handler ? handler(request) : HttpReply::Status(404, "no script for " + request.path);
}

void HttpTestServer::ServeConnection(int raw_fd) {
  // Declared before the channel so that it is destroyed after it: the SSL object goes first, then
  // the socket closes.
  UniqueFd fd(raw_fd);
  Channel channel(fd.get(), stop_pipe_[0], tls_ ? tls_->ctx() : nullptr);
  if (!channel.Handshake()) return;

  HttpRequestRecord request;
  request.tls = options_.tls;
  RequestReader reader(&channel);
  if (!reader.Read(&request)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the reply is chosen, so a handler finds its own request in Requests().
    requests_.push_back(request);
  }
  requests_changed_.notify_all();

  HttpReply reply = ReplyFor(request);
  HttpReplyRecord record;
  record.path = request.path;
  record.status = reply.status;
  // Recorded however the reply ends.
  struct Recorder {
    HttpTestServer* server;
    HttpReplyRecord* record;
    // Runs at each return below. Being declared last, it runs before the socket closes, so the
    // client may see the end of the connection after the reply is recorded.
    ~Recorder() { server->RecordReply(std::move(*record)); }
  } recorder{this, &record};

  // The delay comes before the first byte of the head. A client that merely closes its side does
  // not shorten it.
  if (reply.delay.count() > 0 && !channel.Idle(static_cast<int>(reply.delay.count()), false)) return;
  if (reply.hold_open) {
    channel.Idle(-1, true);
    return;
  }
  if (reply.drop) {
    channel.Shutdown();
    return;
  }
  if (!channel.WriteAll(ReplyHead(reply))) return;
  if (!WriteBody(channel, reply, &record.body_bytes)) return;
  if (reply.body_cut && reply.stall_after_cut) {
    channel.Idle(-1, true);
    return;
  }
  // A reply with a cut does not count as complete, even where the cut lies at or past the end of
  // its body.
  record.complete = !reply.body_cut && !reply.endless;
  channel.Shutdown();
}

}  // namespace test_support
