/*
 * Counts how often and how long a peer was held, and carries those figures through text.
 * HoldCount::Held adds to two relaxed atomics from any thread and Read copies them into a Holds.
 * DescribeHolds writes that as one line, and ReadHolds finds such lines in a larger text and sums
 * them. Both build on the same constants, so a change of wording reaches writer and reader
 * together.
 */
#include "hold_count.h"

#include <cinttypes>
#include <cstdio>

namespace orbion_platform {

namespace {

constexpr std::string_view kHeld = " held its peer ";
constexpr std::string_view kTimesFor = " times for ";
constexpr std::string_view kMs = " ms";

// Reads the unsigned number at the front of `text` into *value and drops
// it from `text`; false when none stands there.
bool TakeNumber(std::string_view* text, std::uint64_t* value) {
  std::size_t digits = 0;
  std::uint64_t number = 0;
  while (digits < text->size() && (*text)[digits] >= '0' && (*text)[digits] <= '9') {
    const auto digit = static_cast<std::uint64_t>((*text)[digits] - '0');
    // Checked before multiplying, so number * 10 + digit cannot wrap; too large a number fails and
    // leaves the text as it was.
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
    ++digits;
  }
  if (digits == 0) return false;
  text->remove_prefix(digits);
  *value = number;
  return true;
}

bool TakeText(std::string_view* text, std::string_view expected) {
  if (text->substr(0, expected.size()) != expected) return false;
  text->remove_prefix(expected.size());
  return true;
}

}  // namespace

void HoldCount::Held(std::chrono::nanoseconds lasted) {
  // Count and time are added separately, so a Read running alongside may see one without the
  // other.
  total_ns_.fetch_add(lasted.count() > 0 ? lasted.count() : 0, std::memory_order_relaxed);
  times_.fetch_add(1, std::memory_order_relaxed);
}

Holds HoldCount::Read() const {
  return {times_.load(std::memory_order_relaxed), std::chrono::nanoseconds(total_ns_.load(std::memory_order_relaxed))};
}

std::string DescribeHolds(std::string_view place, const Holds& holds) {
  // Whole microseconds as milliseconds with three decimals: what a reader
  // adds up again exactly.
  const auto micros = static_cast<std::uint64_t>(holds.total.count() / 1000);
  char numbers[96];
  std::snprintf(numbers, sizeof(numbers), "%" PRIu64 "%.*s%" PRIu64 ".%03" PRIu64 "%.*s", holds.times,
                static_cast<int>(kTimesFor.size()), kTimesFor.data(), micros / 1000, micros % 1000,
                static_cast<int>(kMs.size()), kMs.data());
  std::string line(place);
  line += kHeld;
  line += numbers;
  return line;
}

std::optional<Holds> ReadHolds(std::string_view text, std::string_view place) {
  std::string prefix(place);
  prefix += kHeld;
  std::optional<Holds> sum;
  // Resuming one character on lets a match that fails to parse be skipped without hiding a later
  // one.
  for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    std::string_view rest = text.substr(at + prefix.size());
    std::uint64_t times = 0, whole = 0, fraction = 0;
    if (!TakeNumber(&rest, &times) || !TakeText(&rest, kTimesFor) || !TakeNumber(&rest, &whole) ||
        !TakeText(&rest, ".")) {
      continue;
    }
    // Exactly three digits: "1.5 ms" gives "5 m" here, which leaves " m" over and is skipped.
    std::string_view thousandths = rest.substr(0, 3);
    if (thousandths.size() != 3 || !TakeNumber(&thousandths, &fraction) || !thousandths.empty()) continue;
    rest.remove_prefix(3);
    if (!TakeText(&rest, kMs)) continue;
    // Created only by a fully parsed line, so zero holds told differs from no line found.
    if (!sum) sum.emplace();
    sum->times += times;
    sum->total += std::chrono::microseconds(whole * 1000 + fraction);
  }
  return sum;
}

}  // namespace orbion_platform
