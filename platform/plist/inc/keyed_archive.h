#pragma once

// The keyed archive: an object graph stored as a binary property list.
//
//   { "$archiver": "NSKeyedArchiver", "$version": 100000,
//     "$top": { "root": UID 1 },
//     "$objects": [ "$null", <root>, ... ] }
//
// Strings, integers, reals, booleans and data are stored as themselves;
// dictionaries as { "NS.keys": [UID...], "NS.objects": [UID...],
// "$class": UID }, arrays as { "NS.objects": [UID...], "$class": UID }, dates
// as { "NS.time": real, "$class": UID }; a class entry is
// { "$classname": name, "$classes": [name, ..., "NSObject"] }.
//
// Two archives of one value may differ in bytes (object order, sharing):
// compare them with ArchivesEqual, which compares the decoded trees.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plist_value.h"

namespace orbion_platform::plist {

// Limits of decoding: nesting of archived containers, values produced and
// bytes of text and data in them (an object reached twice counts twice:
// each place gets its own copy). Decoding stops at the first limit passed,
// so the tree it holds stays within them: about 64 MiB at most (a value
// takes 56 to 136 bytes, more with its text), whatever the archive.
constexpr std::size_t kMaxArchiveDepth = 128;
constexpr std::size_t kMaxArchiveValues = 1u << 19;
constexpr std::size_t kMaxArchiveContentBytes = 32u << 20;

// Below those, an archive stands for no more than its own length allows,
// so that what a stream of archives costs to decode follows what it took
// to send, whatever the sizes of its archives: at most one value for every
// kArchiveBytesPerValue bytes of the archive (plus a few), and
// kArchiveContentPerByte bytes of text and data for each byte (plus 4 KiB).
// An archive of shared objects can stand for far more (a few hundred bytes
// for 2^19 values); one without any sharing cannot pass these: each value
// takes a reference, a marker and an offset, so the messages of the
// command link (statuses with their context, the start command, channel
// data) hold one value for 30 to 80 bytes and far less than a byte of text
// for each byte. A value takes about 100 to 300 ns to make and free, so a
// peer gets at most about a second of work out of 16 MiB sent.
constexpr std::size_t kArchiveBytesPerValue = 4;
constexpr std::size_t kArchiveValueAllowance = 16;
constexpr std::size_t kArchiveContentPerByte = 16;
constexpr std::size_t kArchiveContentAllowance = 4096;
// Archives of at most this length are decoded without being measured
// first: their budget (about a thousand values, 68 KiB of text and data,
// counted as decoding goes) is all that decoding them may build before it
// refuses.
constexpr std::size_t kArchiveMeasuredPastBytes = 4096;

// What an archive of `archive_bytes` bytes may decode to.
struct ArchiveBudget {
  std::size_t values = 0;
  std::size_t content_bytes = 0;
};
ArchiveBudget ArchiveBudgetOf(std::size_t archive_bytes);

// The archive of `root` as a binary property list; nullopt (reason in
// *error) for a value an archive cannot hold (a UID, a NUL in a string,
// containers nested deeper than kMaxArchiveDepth) or one whose archive
// would stand for more than its budget or the limits above, which
// DecodeKeyedArchive would refuse.
std::optional<std::string> EncodeKeyedArchive(const Value& root, std::string* error = nullptr);

// The root value of an archive, read in time and memory linear in its
// length: what it stands for is measured, each distinct object at most
// twice, before anything is copied (past kArchiveMeasuredPastBytes).
// Refused (nullopt, reason in *error):
// bytes that are no binary property list (an XML list included: no parser
// sees it), another archiver or version, a UID out of the object table,
// nil inside a collection or as the root, a dictionary key that is no
// string, an unknown class (told by the first 16 names of its chain), an
// archived object of more than 16 fields, an object that contains itself,
// and archives beyond the limits above or their own budget.
std::optional<Value> DecodeKeyedArchive(std::string_view bytes, std::string* error = nullptr);

// True when both archives decode and their roots are equal trees.
bool ArchivesEqual(std::string_view a, std::string_view b);

}  // namespace orbion_platform::plist
