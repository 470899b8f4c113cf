#pragma once

// Checks run on outside bytes before libplist parses them: libplist frees
// nested containers by recursion (a deep list overflows the stack) and
// copies an object each time it is referenced (a small binary list can
// stand for an enormous tree). Both checks are iterative; their work and
// memory are linear in the input and within the bounds below, whatever
// the input declares.

#include <string>
#include <string_view>

namespace orbion_platform::plist {

// A binary list ("bplist00"): trailer, offset table and references within
// the bytes; dictionary keys are strings without NUL characters (libplist
// asserts on one); no object containing itself; containers nested at most
// kMaxDepth deep; at most kMaxNodes values and kMaxContentBytes of text and
// data once shared objects are counted each time they are reached.
bool CheckBinaryBounds(std::string_view bytes, std::string* error);

// An XML list: no NUL byte, <array> and <dict> elements nested at most
// kMaxDepth deep (and any element at most two more), at most kMaxNodes
// value elements, its markup cut as an XML parser cuts it (xml_bounds.cc).
bool CheckXmlBounds(std::string_view bytes, std::string* error);

}  // namespace orbion_platform::plist
