#pragma once

// The two readers behind plist::Read. Each is the only parser of its
// format and holds the tree to the depth of plist_value.h and to its
// TreeBounds (at most kMaxNodes values and kMaxContentBytes of text and
// data, fewer for a list read under a small bound of bytes): no check runs
// in front of it, and what it accepts is what it built.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plist_value.h"

namespace orbion_platform::plist {

// What one read holds its tree to besides the depth: values, and bytes of
// text and data counted at each place they stand.
struct TreeBounds {
  std::size_t values = kMaxNodes;
  std::size_t content_bytes = kMaxContentBytes;
};

// A binary list ("bplist00"), walked by our own reader (binary_list.h):
// references in range, no object containing itself, dictionary keys
// strings without NUL characters, a shared object counted each time it is
// reached. The tree is measured against the bounds (each container once)
// before any of it is built.
std::optional<Value> ReadBinaryList(std::string_view bytes, std::string* error, const TreeBounds& bounds);

// An XML list, parsed by expat's streaming parser: a DOCTYPE with an
// internal subset, entity declarations and undeclared entities are
// refused, and so is anything that is not a property list.
std::optional<Value> ReadXmlList(std::string_view bytes, std::string* error, const TreeBounds& bounds);

}  // namespace orbion_platform::plist
