/*
 * These tests drive the HTTP client against small local servers and judge both sides: what the
 * caller gets back and what the server logged. Most build a request with Get or Post, send it
 * through Perform and compare the return value, the curl code, the response code and the body. The
 * return value tells whether the transfer completed, so a 404 still counts as true. Redirects,
 * cookies, body bounds, time limits, TLS checks and uploads each have their own cases. Where a
 * server's log is reused between cases, counts are taken as differences from an earlier reading.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "curl_support.h"
#include "test_support/dns_blackhole.h"
#include "test_support/http_test_server.h"
#include "test_support/temp_dir.h"

namespace {

using common::HttpClientRequest;
using common::HttpClientResponse;
using test_support::HttpReply;
using test_support::HttpRequestRecord;
using test_support::HttpTestServer;

HttpClientRequest Get(const std::string& url) {
  HttpClientRequest r;
  r.type = HttpClientRequest::kGet;
  r.url = url;
  return r;
}

HttpClientRequest Post(const std::string& url, std::string body) {
  HttpClientRequest r;
  r.type = HttpClientRequest::kPost;
  r.url = url;
  // The body is taken by value and moved, so a large temporary is not copied a second time.
  r.body = std::move(body);
  return r;
}

// Creates a new client for every call, so no case can depend on client state left by an earlier
// one.
bool Perform(const HttpClientRequest& request, HttpClientResponse* response) {
  common::HttpClient client;
  return client.PerformHttpRequest(request, response);
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port field is still zero here, which asks the kernel to pick a free port. getsockname then
  // reads back which one it chose, and closing the socket leaves that port without a listener.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(HttpClientTest, GetOutcomes) {
  HttpTestServer server;
  server.SetReply("/ok", HttpReply::Ok("hello"));
  server.SetReply("/missing", HttpReply::Status(404, "not here"));
  server.SetReply("/moved", HttpReply::Redirect(302, "/ok"));
  server.SetReply("/cut", HttpReply::CloseMidBody(std::string(1000, 'x'), 10));
  // The explicit length keeps the bytes after the first NUL, which a plain literal conversion
  // would drop.
  server.SetReply("/binary", HttpReply::Ok(std::string("a\0b\0c", 5), "application/octet-stream"));

  // On a completed transfer a status of 200 is reported as response code 0, while 404 stays 404.
  // On a failed transfer the raw status is kept.
  struct Case {
    std::string url;
    bool result;
    int32_t response_code;
    int32_t curl_code;
    std::string body;
  };
  // "/cut" announces 1000 bytes and sends 10, so the status 200 and those 10 bytes remain visible
  // although the call fails. The closed port never yields a status, which leaves 0.
  const Case cases[] = {
      {server.Url("/ok"), true, 0, CURLE_OK, "hello"},
      {server.Url("/missing"), true, 404, CURLE_OK, "not here"},
      {server.Url("/moved"), true, 0, CURLE_OK, "hello"},
      {server.Url("/binary"), true, 0, CURLE_OK, std::string("a\0b\0c", 5)},
      {server.Url("/cut"), false, 200, CURLE_PARTIAL_FILE, std::string(10, 'x')},
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", false, 0, CURLE_COULDNT_CONNECT, ""},
  };
  for (const Case& c : cases) {
    HttpClientResponse response;
    EXPECT_EQ(Perform(Get(c.url), &response), c.result) << c.url;
    EXPECT_EQ(response.response_code, c.response_code) << c.url;
    EXPECT_EQ(response.curl_code, c.curl_code) << c.url;
    EXPECT_EQ(response.body, c.body) << c.url;
  }
}

TEST(HttpClientTest, HeaderLinesOfEveryResponseInTheChainAsReceived) {
  HttpTestServer server;
  server.SetReply("/start", HttpReply::Redirect(301, "/end").With("X-First", "1"));
  server.SetReply("/end", HttpReply::Ok("done").With("X-Second", "two words"));
  HttpClientResponse response;
  ASSERT_TRUE(Perform(Get(server.Url("/start")), &response));
  EXPECT_EQ(response.response_code, 0);
  // Each response contributes six entries, with the blank line that ends its header block counted
  // as one. The line endings are kept, and the redirect's headers come before those of the final
  // reply.
  const std::vector<std::string> expected = {
      "HTTP/1.1 301 Moved Permanently\r\n", "Location: /end\r\n", "X-First: 1\r\n", "Content-Length: 0\r\n",
      "Connection: close\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n",
      "X-Second: two words\r\n", "Content-Length: 4\r\n", "Connection: close\r\n", "\r\n",
  };
  EXPECT_EQ(response.headers, expected);
}

TEST(HttpClientTest, RequestHeadersCookieAndExpect) {
  HttpTestServer server;
  server.SetDefaultHandler([](const test_support::HttpRequestRecord&) { return HttpReply::Ok("ok"); });

  // The present headers must carry exactly the given value, and the absent ones must not be sent
  // at all. Expect is listed as absent in every case, whatever the body size.
  struct Case {
    HttpClientRequest request;
    std::vector<std::pair<std::string, std::string>> present;
    std::vector<std::string> absent;
  };
  HttpClientRequest plain_get = Get(server.Url("/plain"));
  HttpClientRequest get_with = Get(server.Url("/with"));
  get_with.headers = {"X-One: 1", "X-Two: 2"};
  get_with.cookie = "uid=7; ticket=abc";
  HttpClientRequest plain_post = Post(server.Url("/post"), "x=1");
  // Large enough that libcurl would ask for "100 Continue" on its own.
  HttpClientRequest big_post = Post(server.Url("/big"), std::string(2 << 20, 'b'));
  big_post.headers = {"Content-Type: application/json"};
  const Case cases[] = {
      {plain_get, {}, {"Cookie", "Expect", "X-One"}},
      {get_with, {{"X-One", "1"}, {"X-Two", "2"}, {"Cookie", "uid=7; ticket=abc"}}, {"Expect"}},
      {plain_post, {}, {"Cookie", "Expect"}},
      {big_post, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(2 << 20)}}, {"Expect"}},
  };
  for (const Case& c : cases) {
    // The server's log grows from case to case, so the check is that exactly one request was
    // added. That also makes back() the request of this case.
    size_t before = server.RequestCount();
    HttpClientResponse response;
    ASSERT_TRUE(Perform(c.request, &response)) << c.request.url;
    ASSERT_EQ(server.RequestCount(), before + 1);
    const auto request = server.Requests().back();
    EXPECT_EQ(request.method, c.request.type == HttpClientRequest::kGet ? "GET" : "POST");
    EXPECT_EQ(request.body, c.request.body);
    for (const auto& [name, value] : c.present) EXPECT_EQ(request.Header(name), value) << c.request.url << " " << name;
    for (const auto& name : c.absent) EXPECT_FALSE(request.HasHeader(name)) << c.request.url << " " << name;
  }
  // Custom header lines keep their order.
  auto with = server.Requests()[1].headers;
  auto one = std::find_if(with.begin(), with.end(), [](const auto& h) { return h.first == "X-One"; });
  auto two = std::find_if(with.begin(), with.end(), [](const auto& h) { return h.first == "X-Two"; });
  EXPECT_LT(one, two);
}

TEST(HttpClientTest, PostBodyWithNulBytesIsSentWhole) {
  HttpTestServer server;
  server.SetReply("/echo", HttpReply::Ok("stored"));
  // The literal starts with a NUL, so without the length of 12 the string would be empty.
  const std::string body("\0head\0\0tail\0", 12);
  HttpClientResponse response;
  ASSERT_TRUE(Perform(Post(server.Url("/echo"), body), &response));
  EXPECT_EQ(response.response_code, 0);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].body, body);
  EXPECT_EQ(server.Requests()[0].Header("Content-Length"), "12");
}

TEST(HttpClientTest, CookieStaysWithItsHost) {
  HttpTestServer origin;
  HttpTestServer other;
  other.SetReply("/landing", HttpReply::Ok("elsewhere"));
  origin.SetReply("/landing", HttpReply::Ok("home"));
  // "localhost" is another host name for the same machine.
  origin.SetReply("/away", HttpReply::Redirect(302, "http://localhost:" + std::to_string(other.port()) + "/landing"));
  origin.SetReply("/here", HttpReply::Redirect(302, "/landing"));

  // The redirect leads to another host name, and the cookie must not follow it there, although the
  // first request to the origin did carry it.
  HttpClientRequest away = Get(origin.Url("/away"));
  away.cookie = "ticket=secret";
  HttpClientResponse response;
  ASSERT_TRUE(Perform(away, &response));
  EXPECT_EQ(response.body, "elsewhere");
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Cookie"));
  EXPECT_EQ(origin.Requests()[0].Header("Cookie"), "ticket=secret");

  // This redirect stays on the same host, so the cookie must be sent again with the second
  // request.
  HttpClientRequest here = Get(origin.Url("/here"));
  here.cookie = "ticket=secret";
  ASSERT_TRUE(Perform(here, &response));
  EXPECT_EQ(response.body, "home");
  auto log = origin.Requests();
  // The origin has seen "/away", "/here" and its own "/landing". The landing of the first redirect
  // went to the other server.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].path, "/landing");
  EXPECT_EQ(log[2].Header("Cookie"), "ticket=secret");
}

TEST(HttpClientTest, RedirectsOnlyToHttpAndHttps) {
  HttpTestServer server;
  server.SetReply("/file", HttpReply::Redirect(302, "file:///etc/passwd"));
  server.SetReply("/ftp", HttpReply::Redirect(302, "ftp://127.0.0.1/x"));
  for (const char* path : {"/file", "/ftp"}) {
    HttpClientResponse response;
    EXPECT_FALSE(Perform(Get(server.Url(path)), &response)) << path;
    EXPECT_EQ(response.curl_code, CURLE_UNSUPPORTED_PROTOCOL) << path;
    // The status of the redirect reply itself remains, since its target was never fetched.
    EXPECT_EQ(response.response_code, 302) << path;
  }
}

// Tests the rule directly, without a transfer. Schemes are compared without regard to case, and as
// whole words: "httpx" does not pass as http. A start address with no scheme counts as clear http,
// and a target without a scheme is refused.
TEST(HttpClientTest, RedirectRule) {
  struct Case {
    const char* start;
    const char* target;
    bool allowed;
  } cases[] = {
      {"http://h/a", "http://g/b", true},       {"http://h/a", "HTTPS://g/b", true},
      {"https://h/a", "https://g/b", true},     {"HTTPS://h/a", "http://g/b", false},
      {"https://h/a", "HTTP://g/b", false},     {"h:8001", "http://g/b", true},
      {"http://h/a", "ftp://h/a", false},       {"http://h/a", "file:///etc/passwd", false},
      {"http://h/a", "//h/a", false},           {"http://h/a", "", false},
      {"http://h/a", "httpx://h", false},       {"https://h/a", "ftps://h/a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::curl::IsRedirectAllowed(c.start, c.target), c.allowed) << c.start << " -> " << c.target;
  }
}

// A request that began over https never goes on in clear; one that began in
// clear may go to either.
TEST(HttpClientTest, RedirectsFromHttpsStayOnHttps) {
  HttpTestServer secure({.tls = true});
  HttpTestServer clear;
  secure.SetReply("/landing", HttpReply::Ok("secure landing"));
  clear.SetReply("/landing", HttpReply::Ok("clear landing"));
  secure.SetReply("/to-clear", HttpReply::Redirect(302, clear.Url("/landing")));
  secure.SetReply("/to-secure", HttpReply::Redirect(302, secure.Url("/landing")));
  clear.SetReply("/to-secure", HttpReply::Redirect(302, secure.Url("/landing")));
  clear.SetReply("/to-clear", HttpReply::Redirect(302, "/landing"));
  // Counts how often the clear server was asked for its landing page. This catches a forbidden
  // redirect that was followed even if the caller was told it failed.
  auto clear_landings = [&clear] {
    std::vector<HttpRequestRecord> log = clear.Requests();
    return std::count_if(log.begin(), log.end(), [](const HttpRequestRecord& r) { return r.path == "/landing"; });
  };
  struct Case {
    std::string url;
    bool result;
    int32_t curl_code;
    int32_t response_code;
    std::string body;
  };
  const Case cases[] = {
      {secure.Url("/to-clear"), false, CURLE_UNSUPPORTED_PROTOCOL, 302, ""},
      {secure.Url("/to-secure"), true, CURLE_OK, 0, "secure landing"},
      {clear.Url("/to-secure"), true, CURLE_OK, 0, "secure landing"},
      {clear.Url("/to-clear"), true, CURLE_OK, 0, "clear landing"},
  };
  for (const Case& c : cases) {
    // Every case runs as GET and as POST, since the rule must not depend on the method of the
    // first request.
    for (uint32_t type : {HttpClientRequest::kGet, HttpClientRequest::kPost}) {
      SCOPED_TRACE(c.url + (type == HttpClientRequest::kGet ? " GET" : " POST"));
      HttpClientRequest request = type == HttpClientRequest::kGet ? Get(c.url) : Post(c.url, "report");
      // Requests that start in clear need the certificate file too, because one of them is
      // redirected to the TLS server.
      request.ca_file = secure.CaFile();
      const auto landings_before = clear_landings();
      HttpClientResponse response;
      EXPECT_EQ(Perform(request, &response), c.result);
      EXPECT_EQ(response.curl_code, c.curl_code);
      EXPECT_EQ(response.response_code, c.response_code);
      // The body is compared only when the transfer completed; a failed case has no agreed
      // content.
      if (c.result) {
        EXPECT_EQ(response.body, c.body);
      }
      // Only the clear-to-clear case may add a landing on the clear server, and it adds exactly
      // one.
      EXPECT_EQ(clear_landings() - landings_before, c.body == "clear landing" ? 1 : 0);
    }
  }
}

// A peer cannot make a transfer keep a body larger than its request's
// bound: one that runs past it ends the transfer as a failure, also a body
// that would never end.
TEST(HttpClientTest, BodyLargerThanTheBoundEndsTheTransfer) {
  constexpr size_t kDefault = common::kHttpDefaultMaxBodyBytes;
  // 64 << 10 is 65536 bytes. The bound is inclusive: a body of exactly that size completes, and
  // one byte more fails.
  constexpr size_t kSmall = 64 << 10;
  HttpTestServer server;
  server.SetReply("/at-limit", HttpReply::Ok(std::string(kDefault, 'b')));
  server.SetReply("/over", HttpReply::Ok(std::string(kDefault + 1, 'b')));
  server.SetReply("/at-small-limit", HttpReply::Streamed(200, kSmall));
  server.SetReply("/over-small", HttpReply::Streamed(200, kSmall + 1));
  // This body has no end, so only the bound can stop the transfer early, well before a time limit
  // would.
  server.SetReply("/endless", HttpReply::Endless());
  struct Case {
    const char* path;
    size_t bound;
    bool result;
    int32_t curl_code;
    size_t body;  // when the transfer completes
  };
  // libcurl reports a write error when its write callback accepts fewer bytes than it was handed,
  // which is how a body over the bound shows up here.
  const Case cases[] = {
      {"/at-limit", kDefault, true, CURLE_OK, kDefault},
      {"/over", kDefault, false, CURLE_WRITE_ERROR, 0},
      {"/at-small-limit", kSmall, true, CURLE_OK, kSmall},
      {"/over-small", kSmall, false, CURLE_WRITE_ERROR, 0},
      {"/endless", kSmall, false, CURLE_WRITE_ERROR, 0},
  };
  for (const Case& c : cases) {
    HttpClientRequest request = Get(server.Url(c.path));
    request.max_body_bytes = c.bound;
    HttpClientResponse response;
    EXPECT_EQ(Perform(request, &response), c.result) << c.path;
    EXPECT_EQ(response.curl_code, c.curl_code) << c.path;
    if (c.result) {
      EXPECT_EQ(response.body.size(), c.body) << c.path;
    } else {
      // How much was stored before the stop depends on how the data arrived in pieces, so only the
      // upper limit is checked.
      EXPECT_LE(response.body.size(), c.bound) << c.path;
    }
  }
}

// A redirect loop ends after five redirects, with libcurl's code for too
// many of them: six requests in all.
TEST(HttpClientTest, ARedirectLoopEndsAfterFiveRedirects) {
  HttpTestServer server;
  server.SetRedirectLoop("/loop");
  for (uint32_t type : {HttpClientRequest::kGet, HttpClientRequest::kPost}) {
    SCOPED_TRACE(type);
    // Both methods use the same server, so each pass counts from its own starting point.
    const size_t before = server.RequestCount();
    HttpClientRequest request = type == HttpClientRequest::kGet ? Get(server.Url("/loop")) : Post(server.Url("/loop"), "x");
    HttpClientResponse response;
    EXPECT_FALSE(Perform(request, &response));
    EXPECT_EQ(response.curl_code, CURLE_TOO_MANY_REDIRECTS);
    EXPECT_EQ(response.response_code, 302);
    // The first request plus the five redirects that are followed make six. The sixth reply is
    // again a 302, and that one ends the transfer.
    EXPECT_EQ(server.RequestCount() - before, 6u);
  }
}

TEST(HttpClientTest, RefusedRequestsLeaveTheResponseUntouched) {
  HttpTestServer server;
  struct Case {
    uint32_t type;
    std::string url;
  };
  // Two types the client refuses are paired with a good address, and both supported types with an
  // empty one, so each case has a single reason to be refused.
  const Case cases[] = {{0, server.Url("/")}, {3, server.Url("/")}, {HttpClientRequest::kGet, ""},
                        {HttpClientRequest::kPost, ""}};
  for (const Case& c : cases) {
    HttpClientRequest request;
    request.type = c.type;
    request.url = c.url;
    HttpClientResponse response;
    EXPECT_FALSE(Perform(request, &response)) << c.type << " " << c.url;
    // A refused request leaves the response as it was constructed. The -1 keeps this apart from 0,
    // which a completed 200 gives and which a failed connection also leaves.
    EXPECT_EQ(response.response_code, -1);
    EXPECT_EQ(response.curl_code, 0);
    EXPECT_TRUE(response.headers.empty());
  }
  common::HttpClient client;
  // With nowhere to put the response the request is refused as well, even though its type and
  // address are good.
  EXPECT_FALSE(client.PerformHttpRequest(Get(server.Url("/")), nullptr));
  // Refusal has to come before any network traffic, so the server must have seen nothing from any
  // of these calls.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpClientTest, SlowAndStallingPeers) {
  HttpTestServer server;
  server.SetReply("/silent", HttpReply::HoldOpen());
  server.SetReply("/stall", HttpReply::StallMidBody("0123456789", 4));
  HttpReply slow = HttpReply::Ok("late");
  // The delay of 200 ms is well inside the one-second limit set below, so a slow peer still
  // succeeds where a silent one times out.
  slow.delay = std::chrono::milliseconds(200);
  server.SetReply("/slow", slow);
  struct Case {
    const char* path;
    bool result;
    int32_t response_code;
    int32_t curl_code;
    std::string body;
  };
  // The silent peer never sends a status, so the code is 0. The stalling one sent its headers and
  // four bytes, and both are kept.
  const Case cases[] = {
      {"/silent", false, 0, CURLE_OPERATION_TIMEDOUT, ""},
      {"/stall", false, 200, CURLE_OPERATION_TIMEDOUT, "0123"},
      {"/slow", true, 0, CURLE_OK, "late"},
  };
  for (const Case& c : cases) {
    HttpClientRequest request = Get(server.Url(c.path));
    request.timeout = 1;
    HttpClientResponse response;
    EXPECT_EQ(Perform(request, &response), c.result) << c.path;
    EXPECT_EQ(response.curl_code, c.curl_code) << c.path;
    EXPECT_EQ(response.response_code, c.response_code) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
}

// A host name whose lookup never ends holds no transfer past its limits:
// the whole-transfer limit and the connect limit (which covers the lookup).
TEST(HttpClientTest, TimeLimitsHoldWhileTheHostNameResolves) {
  test_support::RunInDnsBlackhole([](test_support::DnsBlackhole& blackhole) {
    struct Case {
      uint32_t timeout;
      uint32_t connect_timeout;
    };
    // Each case lets a different limit expire first: 5 seconds for the whole transfer in one, 2
    // seconds for the connection in the other.
    const Case cases[] = {{5, 15}, {30, 2}};
    for (const Case& c : cases) {
      HttpClientRequest request = Get(std::string("http://") + test_support::kUnresolvedHost + ":8080/");
      request.timeout = c.timeout;
      request.connect_timeout = c.connect_timeout;
      const std::chrono::seconds limit(std::min(c.timeout, c.connect_timeout));
      HttpClientResponse response;
      // The steady clock cannot jump when the system time is changed, which would distort the
      // measured duration.
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(Perform(request, &response)) << limit.count();
      const auto took = std::chrono::steady_clock::now() - start;
      test_support::PrintTook("request with a " + std::to_string(limit.count()) + " s limit", took);
      EXPECT_EQ(response.curl_code, CURLE_OPERATION_TIMEDOUT) << limit.count();
      // The allowance on top of the limit covers the time the client needs to notice the expiry
      // and return.
      EXPECT_LT(took, limit + test_support::kLimitRoom);
    }
    // Without a query the failures above could have some cause other than a hanging lookup, and
    // the timing would prove nothing.
    EXPECT_GE(blackhole.Queries(), 1u) << "the name was looked up";
  });
}

TEST(HttpClientTest, HttpsVerifiesPeerAndHostName) {
  HttpTestServer good({.tls = true});
  good.SetReply("/secure", HttpReply::Ok("trusted"));
  HttpTestServer::Options other_name;
  other_name.tls = true;
  // The certificate is valid only for a name the test never connects to, so the host name check
  // must fail although the issuer is given.
  other_name.cert_names = {"elsewhere.test"};
  HttpTestServer wrong_name(other_name);
  wrong_name.SetReply("/secure", HttpReply::Ok("should not arrive"));

  struct Case {
    const char* name;
    std::string url;
    std::string ca_file;
    bool result;
    int32_t curl_code;
  };
  // The first two cases reach the same server through its usual address and through localhost, so
  // its certificate has to cover both. The third omits the certificate file and the last has a
  // name mismatch; both end with the same curl code.
  const Case cases[] = {
      {"trusted", good.Url("/secure"), good.CaFile(), true, CURLE_OK},
      {"trusted through localhost", "https://localhost:" + std::to_string(good.port()) + "/secure", good.CaFile(),
       true, CURLE_OK},
      {"unknown issuer", good.Url("/secure"), "", false, CURLE_PEER_FAILED_VERIFICATION},
      {"another host's certificate", wrong_name.Url("/secure"), wrong_name.CaFile(), false,
       CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    HttpClientRequest request = Get(c.url);
    request.ca_file = c.ca_file;
    HttpClientResponse response;
    EXPECT_EQ(Perform(request, &response), c.result) << c.name;
    EXPECT_EQ(response.curl_code, c.curl_code) << c.name;
    if (c.result) {
      EXPECT_EQ(response.body, "trusted") << c.name;
    }
  }
  // Only the two accepted cases became HTTP requests. A failed check ends the connection during
  // the handshake, before anything such as a cookie or body is sent. The count is taken before the
  // POST below adds another.
  EXPECT_EQ(good.RequestCount(), 2u);
  EXPECT_EQ(wrong_name.RequestCount(), 0u);

  HttpClientRequest post = Post(good.Url("/secure"), "over tls");
  post.ca_file = good.CaFile();
  HttpClientResponse response;
  EXPECT_TRUE(Perform(post, &response));
  EXPECT_EQ(good.Requests().back().body, "over tls");
  EXPECT_TRUE(good.Requests().back().tls);
}

TEST(HttpClientTest, UploadFile) {
  HttpTestServer server;
  server.SetReply("/put", HttpReply::Status(200, "stored"));
  test_support::TempDir dir;
  std::string data(300000, '\0');
  // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, NUL included,
  // before it repeats. At i = 37 the product 259 wraps to 3.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(test_support::WriteFile(dir.File("package.zip"), data));
  ASSERT_TRUE(test_support::WriteFile(dir.File("empty"), ""));

  // No type is set here: PerformUploadFile sends a PUT without being told, as the server's log
  // shows below.
  HttpClientRequest request;
  request.url = server.Url("/put?sign=abc");
  request.headers = {"Content-Type: application/zip"};
  request.cookie = "uid=1";
  common::HttpClient client;
  HttpClientResponse response;
  ASSERT_TRUE(client.PerformUploadFile(dir.File("package.zip"), request, &response));
  EXPECT_EQ(response.response_code, 0);
  EXPECT_EQ(response.body, "stored");
  ASSERT_EQ(server.RequestCount(), 1u);
  auto put = server.Requests()[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.query, "sign=abc");
  EXPECT_EQ(put.body, data);
  // The length is announced up front from the file size.
  EXPECT_EQ(put.Header("Content-Length"), std::to_string(data.size()));
  EXPECT_EQ(put.Header("Content-Type"), "application/zip");
  EXPECT_EQ(put.Header("Cookie"), "uid=1");
  EXPECT_FALSE(put.HasHeader("Expect"));

  // An empty file, a missing one and an empty path are all refused before a connection is made.
  // The final count shows that none of them reached the server.
  for (const std::string& path : {dir.File("empty"), dir.File("missing"), std::string()}) {
    HttpClientResponse untouched;
    EXPECT_FALSE(client.PerformUploadFile(path, request, &untouched)) << path;
    EXPECT_EQ(untouched.response_code, -1);
  }
  EXPECT_FALSE(client.PerformUploadFile(dir.File("package.zip"), request, nullptr));
  EXPECT_EQ(server.RequestCount(), 1u);
}

// Transfers from several threads at once share nothing.
TEST(HttpClientTest, ConcurrentTransfers) {
  HttpTestServer server;
  server.SetDefaultHandler(
      [](const test_support::HttpRequestRecord& r) { return HttpReply::Ok("reply to " + r.path + " " + r.body); });
  // One client serves all the threads, unlike in Perform, so any state it kept between transfers
  // would be shared here.
  common::HttpClient client;
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can count in its own element
  // without a lock.
  std::vector<int> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value, because the loop goes on changing t while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        HttpClientRequest request = (i % 2 == 0) ? Get(server.Url(path)) : Post(server.Url(path), "b");
        HttpClientResponse response;
        bool done = client.PerformHttpRequest(request, &response);
        // The reply repeats the path and body, so a response delivered to the wrong thread is not
        // counted. For a GET the body is empty and the expected text ends in a space.
        if (done && response.body == "reply to " + path + " " + request.body) ++ok[t];
      }
    });
  }
  // Joining first makes the counters safe to read and ensures that all 40 requests have been
  // logged.
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], kEach) << t;
  EXPECT_EQ(server.RequestCount(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
