#pragma once

// Property lists as bytes and files, binary or XML.
//
// Reading is bounded: at most kMaxDocumentBytes, containers nested at most
// kMaxDepth deep, at most kMaxNodes values and kMaxContentBytes of text and
// data (shared objects of a binary list counted each time they are
// reached); a list that refers to itself is refused. The parser of each
// format counts the bounds as it builds the tree (expat's for XML, our own
// walker for binary lists), and stops at the first passed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plist_value.h"

namespace orbion_platform::plist {

constexpr std::size_t kMaxDocumentBytes = 64u << 20;

enum class Format { kBinary, kXml };

// The encoded list; nullopt (reason in *error) when the value cannot be
// encoded: a string or key that is not UTF-8 or holds a NUL, a date
// outside 32-bit seconds around 2001, for XML a text holding a character
// XML 1.0 cannot carry, and a tree Read would refuse in that format (past
// the bounds above, counted as its reader counts them), so that what is
// written is always read back.
std::optional<std::string> Write(const Value& value, Format format, std::string* error = nullptr);

// Reads a binary or XML list (told apart by its first bytes).
std::optional<Value> Read(std::string_view bytes, std::string* error = nullptr);

// Writes `path` whole or not at all: a temporary file beside it, flushed to
// disk, then renamed over it. The file gets `mode`.
bool WriteFile(const std::string& path, const Value& value, Format format, std::string* error = nullptr,
               unsigned mode = 0600);

// WriteFile for a writer that holds a lock of its own over the file: the
// temporary file has the fixed name `temp_path` (in the same folder), so a
// writer killed midway leaves one stray file at most, which the next
// writer replaces.
bool WriteFileThrough(const std::string& temp_path, const std::string& path, const Value& value, Format format,
                      std::string* error = nullptr, unsigned mode = 0600);

// Reads a list from an open file, from its position to its end.
std::optional<Value> ReadFd(int fd, std::string* error = nullptr);

// Reads a file written in either format.
std::optional<Value> ReadFile(const std::string& path, std::string* error = nullptr);

}  // namespace orbion_platform::plist
