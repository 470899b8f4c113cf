/*
 * Checks any bytes against the reader and writer of lists by a round trip: read, measure the tree,
 * write it in the same format, read again and compare. CheckListBytes runs this under the document
 * limit and then, if nothing broke, under the input's own length. An empty result means the rules
 * held; otherwise the text of the first broken rule is passed up unchanged.
 */
#include "list_fuzz_one.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "plist_io.h"

namespace plist_fuzz {
namespace {

using orbion_platform::plist::Value;

// Totals over one tree. Depth counts nested containers, so a lone string has depth 0 and an empty
// array 1; content adds up the bytes of keys, strings and data.
struct Measure {
  std::size_t values = 0;
  std::size_t depth = 0;
  std::size_t content = 0;
  bool not_a_number = false;  // NaN never equals itself: no comparison
};

// Walked without recursion: the tree may be as deep as the bounds allow.
Measure MeasureTree(const Value& root) {
  Measure m;
  // Each entry pairs a value with the number of containers around it. The pointers lead into root,
  // which must stay unchanged during the walk.
  std::vector<std::pair<const Value*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    // The pair is copied, since pop_back destroys the entry.
    auto [value, depth] = pending.back();
    pending.pop_back();
    ++m.values;
    if (const auto* array = value->AsArray()) {
      // Raised before the items are visited, so an empty array counts as a level too.
      m.depth = std::max(m.depth, depth + 1);
      for (const Value& item : *array) pending.emplace_back(&item, depth + 1);
    } else if (const auto* dict = value->AsDictionary()) {
      m.depth = std::max(m.depth, depth + 1);
      for (const auto& [key, item] : *dict) {
        // Keys add to the content but not to the number of values.
        m.content += key.size();
        pending.emplace_back(&item, depth + 1);
      }
    } else if (const auto* text = value->AsString()) {
      m.content += text->size();
    } else if (const auto* data = value->AsData()) {
      m.content += data->size();
    } else if (const double* real = value->AsReal()) {
      m.not_a_number = m.not_a_number || std::isnan(*real);
    } else if (const auto* date = value->AsDate()) {
      m.not_a_number = m.not_a_number || std::isnan(date->seconds_since_2001);
    }
  }
  return m;
}

// The contract under one bound of bytes.
std::string CheckUnder(std::string_view bytes, std::size_t max_bytes) {
  using namespace orbion_platform::plist;
  std::string error;
  std::optional<Value> value = Read(bytes, &error, max_bytes);
  // Refusing the input is a valid outcome; only a refusal without a reason breaks the contract.
  if (!value) return error.empty() ? "refused without a reason" : "";
  const Measure m = MeasureTree(*value);
  // The depth limit is fixed, while the limits on values and content follow from max_bytes.
  if (m.depth > kMaxDepth || m.values > MaxValuesWithin(max_bytes) ||
      m.content > MaxContentWithin(max_bytes)) {
    return "a tree past the bounds: " + std::to_string(m.depth) + " deep, " + std::to_string(m.values) + " values, " +
           std::to_string(m.content) + " bytes of text and data";
  }
  const Format format = bytes.substr(0, 8) == "bplist00" ? Format::kBinary : Format::kXml;
  std::optional<std::string> again = Write(*value, format, &error, max_bytes);
  // The writer may refuse with a reason: the list it makes can be longer than the input whose
  // length is the bound.
  if (!again) return error.empty() ? "a value read that the writer refuses without a reason" : "";
  std::optional<Value> reread = Read(*again, &error, max_bytes);
  if (!reread) return "our own list of a value read is refused: " + error + "; read first as " + Describe(*value);
  // A tree holding NaN must still be read again; only the comparison is left out.
  if (!m.not_a_number && !(*reread == *value)) {
    return "the value changed in a round trip: " + Describe(*value) + " became " + Describe(*reread);
  }
  return "";
}

}  // namespace

std::string CheckListBytes(std::string_view bytes) {
  // Under no bound of its own, and under its own length (for inputs as
  // short as the fuzzers make, the fewest values any bound allows).
  std::string broken = CheckUnder(bytes, orbion_platform::plist::kMaxDocumentBytes);
  // Empty input is left out here, as its own length would make a bound of 0.
  if (broken.empty() && !bytes.empty()) broken = CheckUnder(bytes, bytes.size());
  return broken;
}

}  // namespace plist_fuzz
