#pragma once

// The two writers behind plist::Write. Both refuse, with the reason, a
// value that one of the readers would not give back as it was: a string
// or key that is not UTF-8 or holds a NUL character, a date outside the
// 32-bit seconds around 2001 that stored lists use, and a tree past the
// bounds plist::Read holds its format to, counted as the reader of that
// format counts them.

#include <optional>
#include <string>
#include <string_view>

#include "plist_io.h"
#include "plist_value.h"

namespace orbion_platform::plist {

// Which bounds a written list keeps: plist::Read's, or only the format's
// own (a keyed archive, whose decoder has bounds of its own that its
// encoder keeps to).
enum class WriterBounds { kReader, kNone };

// "bplist00": each container its own object, equal leaves (texts, numbers,
// data) written once and referred to from each place.
// With WriterBounds::kReader, the list is at most `max_bytes` long (at
// most the reader's kMaxDocumentBytes), of at most
// MaxValuesWithin(max_bytes) values and MaxContentWithin(max_bytes) bytes
// of text and data.
std::optional<std::string> WriteBinaryList(const Value& value, std::string* error,
                                           WriterBounds bounds = WriterBounds::kReader,
                                           std::size_t max_bytes = kMaxDocumentBytes);

// XML in the layout of the common property-list writers; a UID is written
// as the dictionary {"CF$UID": index} (XML has no form of its own for it).
// Texts holding characters XML 1.0 cannot carry (controls other than tab,
// line feed and carriage return; U+FFFE, U+FFFF) are refused; so is a list
// past `max_bytes` or MaxValuesWithin(max_bytes) values.
std::optional<std::string> WriteXmlList(const Value& value, std::string* error,
                                        std::size_t max_bytes = kMaxDocumentBytes);

// Shared by both: a string or key every reader gives back as it was.
bool CheckWritableText(std::string_view text, bool key, std::string* error);
// A date within the range stored lists use.
bool CheckWritableDate(const Date& date, std::string* error);

}  // namespace orbion_platform::plist
