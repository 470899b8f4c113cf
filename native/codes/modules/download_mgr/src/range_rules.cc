/*
 * Turns the range and version headers of a response into values and weighs them against what was
 * asked, with no state and no I/O. JudgeReply is the centre: it checks position, size and length
 * first and the version last, through ValidatorsDiffer. The validator that ChooseValidator picks
 * serves twice, as the text IfRangeLine sends and as the held side of that comparison, so its form
 * must suit both.
 */
#include "range_rules.h"

#include <algorithm>
#include <charconv>

namespace orbion_mac::modules {
namespace {

// An unsigned decimal number filling `text`; nothing otherwise.
std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits that fit 64 bits: "12x" stops early, "*" does not parse and a
  // larger number overflows, so each gives nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A weak tag begins with W/ and not with a quote, so it fails this test.
bool IsEntityTag(std::string_view validator) { return !validator.empty() && validator.front() == '"'; }

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = Trim(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() < kUnit.size() || value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = Number(Trim(value.substr(0, dash)));
  // For "0-0/1234" the dash is at 1 and the slash at 3, so one character is taken from position 2.
  auto last = Number(Trim(value.substr(dash + 1, slash - dash - 1)));
  auto total = Number(Trim(value.substr(slash + 1)));
  // Positions are inclusive, so the last one must lie below the total; this also rules out a total
  // of 0.
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

ReplyFit JudgeReply(const RangeAsk& ask, const ReplyHead& reply) {
  if (reply.status != 206) {
    // The whole file: never more than its expected size.
    if (reply.content_length >= 0 && static_cast<uint64_t>(reply.content_length) > ask.total) {
      return ReplyFit::kWrongLength;
    }
    // Such a body starts at byte 0, so it continues only a file that is still at its beginning.
    return ask.first == 0 ? ReplyFit::kAppend : ReplyFit::kRestart;
  }
  if (!reply.range || reply.range->first != ask.first) return ReplyFit::kWrongStart;
  if (reply.range->total != ask.total) return ReplyFit::kWrongTotal;
  // Both ends count: 1200 to 1499 is 300 bytes. A part that ends before the last byte asked for is
  // still accepted.
  const uint64_t length = reply.range->last - reply.range->first + 1;
  if (reply.range->last > ask.last ||
      (reply.content_length >= 0 && static_cast<uint64_t>(reply.content_length) != length)) {
    return ReplyFit::kWrongLength;
  }
  if (ValidatorsDiffer(ask.validator, reply.etag, reply.last_modified)) return ReplyFit::kOtherVersion;
  return ReplyFit::kAppend;
}

uint64_t BytesWithinBlock(uint64_t block, uint64_t written, uint64_t n) {
  // With block 500 and 450 written, 50 of 100 bytes fit. A count already past the block gives 0
  // instead of wrapping around.
  const uint64_t room = block > written ? block - written : 0;
  return std::min(n, room);
}

std::string ChooseValidator(std::string_view etag, std::string_view last_modified) {
  etag = Trim(etag);
  last_modified = Trim(last_modified);
  if (IsEntityTag(etag)) return std::string(etag);
  return std::string(last_modified);
}

bool ValidatorsDiffer(std::string_view held, std::string_view etag, std::string_view last_modified) {
  if (held.empty()) return false;
  // A tag is compared with a tag and a date with a date; a response that
  // carries only the other kind cannot be told apart.
  std::string_view theirs = Trim(IsEntityTag(held) ? etag : last_modified);
  // A missing counterpart counts as no difference.
  return !theirs.empty() && theirs != held;
}

std::string IfRangeLine(std::string_view range, std::string_view validator) {
  if (range.empty() || validator.empty()) return {};
  return "If-Range:" + std::string(validator);
}

}  // namespace orbion_mac::modules
