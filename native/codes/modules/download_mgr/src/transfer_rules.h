#pragma once

// The rules of one range download, as pure functions: the Range of a
// request, the request's header lines, the reading of response header
// lines, and the result a run reports. Whether a response fits its range
// is range_rules.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbion_mac::modules {

// Result codes of a download run (the `error` of IHttpTaskListener::OnResult,
// passed unchanged to the download listeners). 1..99 are libcurl codes.
enum ETaskError : uint32_t {
  kTaskSuccess = 0,
  kTaskPartialFile = 18,         // libcurl's code for a body that ended short
  kTaskRangeMismatch = 33,       // libcurl's code for a range not served as asked
  kTaskNoHandle = 101,
  kTaskNotFound = 104,           // 404, or a size probe that learned no size
  kTaskRenameFailed = 107,
  kTaskBadStatus = 122,          // final status outside 200..299
  kTaskFileError = 200,          // the temporary file could not be opened or positioned
  kTaskStopped = 300,
  kTaskNoRequest = 0xFFFFFFFFu,  // no request could be prepared
};

// The Range value of a request ("first-last"), or empty for the whole file:
// a request from offset 0 for at least the whole file asks for no range.
// The last byte is start + block - 1 (start when block is 0); the first is
// the current write position, which is past start when a try resumes.
std::string RangeFor(uint64_t current, uint64_t start, uint64_t block, uint64_t total);

// The header lines of every request for `url`, in order.
std::vector<std::string> RequestHeaderLines(const std::string& url);

// State of the header parsing of one task.
struct HeadParseState {
  uint64_t total = 0;          // remote size; read from Content-Range while 0
  bool expect_status = true;   // a status line is awaited (range transfer)
  bool status_parsed = false;
  uint32_t response_code = 0;  // from the status line, for the logs
};

// Reads one raw header line (with its CR LF) into `state`. Never refuses a
// line: the answer is always true.
bool ParseHeadItem(std::string_view line, HeadParseState& state);

// Which of a response's written chunks log their "success" line: the
// first, then each that brings the bytes written since the last line to
// kChunkLineBytes. A server may send its body in pieces as small as it
// likes, each a write callback of its own.
class ChunkLines {
 public:
  static constexpr uint64_t kChunkLineBytes = 1 << 20;

  // A new response: its first chunk logs its line.
  void NewResponse() {
    first_ = true;
    since_line_ = 0;
  }
  // `written` bytes of the response went to the file: true when their
  // chunk logs its line.
  bool Take(uint64_t written) {
    since_line_ += written;
    if (!first_ && since_line_ < kChunkLineBytes) return false;
    first_ = false;
    since_line_ = 0;
    return true;
  }

 private:
  bool first_ = true;
  uint64_t since_line_ = 0;
};

// What a run knows when its transfer loop is over.
struct TransferFacts {
  long rsp = 0;            // libcurl's response code of the last request
  bool block_done = false; // every byte of the block is in the temporary file
  bool stopped = false;
  int last_code = -1;      // libcurl result of the last request; -1: none made
  bool reply_refused = false;  // the last try's response did not fit its range
};

// The result to report, and whether the temporary file becomes the
// destination first (then the result is kTaskSuccess, or kTaskRenameFailed
// when the rename fails).
struct TransferVerdict {
  bool rename = false;
  uint32_t result = kTaskSuccess;
};
TransferVerdict DecideTransferResult(const TransferFacts& facts);

}  // namespace orbion_mac::modules
