#pragma once

// Conversion between our values and libplist's nodes.

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string>

#include "plist_value.h"

namespace orbion_platform::plist {

struct NodeFree {
  void operator()(plist_t node) const { plist_free(node); }
};
// A libplist node tree with its owner.
using NodePtr = std::unique_ptr<void, NodeFree>;

// A new node tree for `value`; null (reason in *error) when libplist cannot
// hold it: a string or key with a NUL byte, or a date outside its range.
NodePtr ToNode(const Value& value, std::string* error = nullptr);

// The value of a node tree; nullopt (reason in *error) for a null node, a
// tree nested deeper than kMaxDepth or one with more than kMaxNodes nodes.
// Integers are signed 64-bit (libplist keeps them unsigned: the bits are
// taken as they are, as the format's 8-byte integers are signed).
std::optional<Value> FromNode(plist_t node, std::string* error = nullptr);

}  // namespace orbion_platform::plist
