#pragma once

// The rules that decide whether a response fits the range a request asked
// for, as pure functions: the bytes expected are compared with the bytes
// received here and nowhere else.
//
// A response is taken only when it continues the temporary file: a 206
// must start at the requested byte, end within the request and belong to a
// file of the expected size and version; a 200 (the whole file) restarts
// the file. The body may never run past the block.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbion_mac::modules {

// What one request asked for.
struct RangeAsk {
  uint64_t first = 0;     // offset of the first byte, the write position
  uint64_t last = 0;      // offset of the last byte asked for
  uint64_t total = 0;     // size of the whole file
  std::string validator;  // the version the file's bytes belong to; empty: unknown
};

// A Content-Range value "bytes first-last/total".
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t total = 0;
};
// Nothing when the value is absent or not of that form (an unknown total
// "*" included).
std::optional<ContentRange> ParseContentRange(std::string_view value);

// What a 2xx response says about its body.
struct ReplyHead {
  long status = 0;
  std::optional<ContentRange> range;  // its Content-Range, when readable
  int64_t content_length = -1;        // -1: not announced
  std::string etag;
  std::string last_modified;
};

enum class ReplyFit {
  kAppend,        // continues the file at the write position
  kRestart,       // the whole file from its first byte: the file starts over
  kWrongStart,    // a 206 that does not start at the requested byte, or has no readable range
  kWrongTotal,    // a 206 of a file of another size
  kWrongLength,   // a body longer than asked for, or a length that contradicts the range
  kOtherVersion,  // a 206 of another version of the file: the bytes held are stale
};
ReplyFit JudgeReply(const RangeAsk& ask, const ReplyHead& reply);

// Bytes of a chunk of `n` that still fit a block of `block` bytes of which
// `written` are in the file; fewer than `n` means the body runs past it.
uint64_t BytesWithinBlock(uint64_t block, uint64_t written, uint64_t n);

// The validator to send with If-Range: a strong entity tag, else the
// Last-Modified date, else nothing (a weak tag may not be sent).
std::string ChooseValidator(std::string_view etag, std::string_view last_modified);

// Both validators are known, of the same kind and different: the file
// changed between the two responses that carried them.
bool ValidatorsDiffer(std::string_view held, std::string_view etag, std::string_view last_modified);

// The If-Range line of a ranged request; empty when there is no validator
// or no range (If-Range without Range has no meaning).
std::string IfRangeLine(std::string_view range, std::string_view validator);

}  // namespace orbion_mac::modules
