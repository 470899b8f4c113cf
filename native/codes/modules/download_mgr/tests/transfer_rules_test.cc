#include "transfer_rules.h"

#include <gtest/gtest.h>

namespace orbion_mac::modules {
namespace {

TEST(TransferRulesTest, RangeOfARequest) {
  struct Case {
    uint64_t current, start, block, total;
    std::string range;
  } cases[] = {
      {0, 0, 1000, 1000, ""},            // the whole file: no Range
      {0, 0, 2000, 1000, ""},
      {1000, 1000, 500, 1500, "1000-1499"},  // resumed run
      {1200, 1000, 500, 1500, "1200-1499"},  // a retry after 200 more bytes
      {0, 0, 500, 1000, "0-499"},
      {7, 7, 0, 7, "7-7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RangeFor(c.current, c.start, c.block, c.total), c.range) << c.current << " " << c.block;
  }
}

TEST(TransferRulesTest, RequestHeaderLines) {
  const std::vector<std::string> https = RequestHeaderLines("https://Cdn.example.com:8443/a.bin");
  ASSERT_EQ(https.size(), 6u);
  EXPECT_EQ(https[0], "Accept:*/*");
  EXPECT_EQ(https[1], "Accept-Encoding:identity");
  EXPECT_EQ(https[2], "Accept-Language:zh-CN,zh;q=0.9");
  EXPECT_EQ(https[3], "Connection:keep-alive");
  EXPECT_EQ(https[4].rfind("User-Agent:Mozilla/5.0 (Windows NT 6.1;", 0), 0u);
  EXPECT_EQ(https[5], "Referer://Cdn.example.com");
  EXPECT_EQ(RequestHeaderLines("http://h/a")[5], "Referer:http://h");
  // The scheme and host the URL begins with, not those its path names.
  EXPECT_EQ(RequestHeaderLines("https://h/mirror/http://origin/a")[5], "Referer://h");
  EXPECT_EQ(RequestHeaderLines("HTTP://h/mirror/https://origin/a")[5], "Referer:http://h");
  // The host a transfer connects to, as libcurl reads the URL: never the
  // user of its credentials, an IPv6 address whole.
  struct Case {
    const char* url;
    const char* referer;
  } cases[] = {
      {"https://user:pw@b.example/x", "Referer://b.example"},
      {"http://user@b.example:8080/x", "Referer:http://b.example"},
      {"https://[::1]:8443/x", "Referer://[::1]"},
      {"https://a.example\\@b.example/x", "Referer://b.example"},
      {"srv/a", "Referer:http://srv"},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestHeaderLines(c.url)[5], c.referer) << c.url;
}

TEST(TransferRulesTest, HeaderLinesWhileTheSizeIsUnknown) {
  struct Case {
    std::string line;
    uint64_t total;
  } cases[] = {
      {"Content-Range: bytes 0-0/12345\r\n", 12345},
      {"content-range: bytes 0-0/*\r\n", 0},
      {"CONTENT-RANGE: bytes 0-0/\r\n", 0},  // nothing after '/' (CR LF counts as text)
      {"Content-Range: bytes 0-0\r\n", 0},
      {"Content-Length: 1\r\n", 0},
      {"HTTP/1.1 206 Partial Content\r\n", 0},
  };
  for (const Case& c : cases) {
    HeadParseState state;
    state.expect_status = false;
    EXPECT_TRUE(ParseHeadItem(c.line, state));
    EXPECT_EQ(state.total, c.total) << c.line;
    EXPECT_FALSE(state.status_parsed) << c.line;
  }
}

TEST(TransferRulesTest, StatusLinesDuringTheTransfer) {
  struct Case {
    std::string line;
    uint32_t code;
    bool parsed;
  } cases[] = {
      {"HTTP/1.1 206 Partial Content\r\n", 206, true},
      {"HTTP/1.1 200 OK\r\n", 200, true},
      {"HTTP/1.1 302 Found\r\n", 302, false},  // the target's status line follows
      {"HTTP/1.1 404 Not Found\r\n", 404, true},
      {"HTTP/1.1 206\r\n", 0, true},          // no reason phrase: code not read
      {"HTTP/2 200\r\n", 0, false},           // no space at or after byte 8
      {"Content-Type: text/plain\r\n", 0, true},
      {"http/1.1 200 OK\r\n", 0, true},       // the prefix is matched with case
  };
  for (const Case& c : cases) {
    HeadParseState state;
    state.total = 100;
    EXPECT_TRUE(ParseHeadItem(c.line, state));
    EXPECT_EQ(state.response_code, c.code) << c.line;
    EXPECT_EQ(state.status_parsed, c.parsed) << c.line;
  }
  // Once the status is taken, further lines change nothing.
  HeadParseState state;
  state.total = 100;
  ParseHeadItem("HTTP/1.1 206 Partial Content\r\n", state);
  ParseHeadItem("HTTP/1.1 500 Oops\r\n", state);
  ParseHeadItem("Content-Length: 100\r\n", state);
  EXPECT_EQ(state.response_code, 206u);
  EXPECT_EQ(state.total, 100u);
}

// Each row: a response's written chunks, and whether each logs its line.
TEST(TransferRulesTest, ChunksThatLogTheirLine) {
  constexpr uint64_t kLine = ChunkLines::kChunkLineBytes;
  struct Case {
    const char* name;
    std::vector<uint64_t> chunks;
    std::vector<bool> lines;
  } cases[] = {
      {"tiny pieces: only the first", {1, 1, 1, 1}, {true, false, false, false}},
      {"a line per MiB", {16384, kLine - 1, 1, kLine - 1, 1}, {true, false, true, false, true}},
      {"chunks of a MiB or more each", {kLine, kLine, 3 * kLine}, {true, true, true}},
  };
  for (const Case& c : cases) {
    ChunkLines gate;
    std::vector<bool> lines;
    for (uint64_t chunk : c.chunks) lines.push_back(gate.Take(chunk));
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  // A new response logs its first chunk again.
  ChunkLines gate;
  EXPECT_TRUE(gate.Take(10));
  EXPECT_FALSE(gate.Take(10));
  gate.NewResponse();
  EXPECT_TRUE(gate.Take(10));
}

TEST(TransferRulesTest, ResultOfARun) {
  struct Case {
    TransferFacts facts;
    bool rename;
    uint32_t result;
  } cases[] = {
      {{206, true, false, 0}, true, kTaskSuccess},
      {{404, true, false, 0}, false, kTaskNotFound},
      {{404, false, true, 42}, false, kTaskNotFound},  // 404 even when stopped
      {{206, true, true, 23}, true, kTaskSuccess},     // complete block wins over a stop
      {{206, false, true, 42}, false, kTaskStopped},
      {{206, false, false, 56}, false, 56},            // connection dropped
      {{0, false, false, -1}, false, kTaskNoRequest},  // no request could be prepared
      {{416, false, false, 0}, false, kTaskBadStatus},
      {{302, false, false, 0}, false, kTaskBadStatus},
      // Completed with 2xx but short: an error, never success.
      {{200, false, false, 0}, false, kTaskPartialFile},
      // A response that did not fit its range: never success, even when the
      // block looks complete.
      {{206, true, false, 23, true}, false, kTaskRangeMismatch},
      {{200, false, false, 23, true}, false, kTaskRangeMismatch},
      {{404, false, false, 0, true}, false, kTaskNotFound},
  };
  for (const Case& c : cases) {
    TransferVerdict v = DecideTransferResult(c.facts);
    EXPECT_EQ(v.rename, c.rename) << c.facts.rsp << " " << c.facts.last_code;
    EXPECT_EQ(v.result, c.result) << c.facts.rsp << " " << c.facts.last_code;
  }
}

}  // namespace
}  // namespace orbion_mac::modules
