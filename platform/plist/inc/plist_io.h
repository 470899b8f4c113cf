#pragma once

// Property lists as bytes and files, binary or XML.
//
// Reading is bounded: at most kMaxDocumentBytes, containers nested at most
// kMaxDepth deep, at most kMaxNodes values and kMaxContentBytes of text and
// data (shared objects of a binary list counted each time they are
// reached); a list that refers to itself is refused. A list read under a
// smaller bound of bytes holds fewer values and less text and data too
// (MaxValuesWithin, MaxContentWithin). The parser of each format counts
// the bounds as it builds the tree (expat's for XML, our own walker for
// binary lists), and stops at the first passed.

#include <algorithm>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kept_file.h"
#include "plist_value.h"

namespace orbion_platform::plist {

constexpr std::size_t kMaxDocumentBytes = 64u << 20;

// The values a list read or written under a bound of `max_bytes` may hold:
// one for each kBytesPerValue bytes of the bound, at least
// kMinValuesOfABound, at most kMaxNodes (what a bound of
// kMaxDocumentBytes gives). A value may take a single byte of a binary
// list and seven of an XML one (<true/>), yet costs its reader about a
// microsecond and a hundred bytes of tree: bounded by its bytes alone, a
// settings suite of 4 MiB cost a program a second and 120 MiB to read and
// write back.
constexpr std::size_t kBytesPerValue = 64;
constexpr std::size_t kMinValuesOfABound = 4096;
constexpr std::size_t MaxValuesWithin(std::size_t max_bytes) {
  return std::clamp(max_bytes / kBytesPerValue, kMinValuesOfABound, kMaxNodes);
}
static_assert(MaxValuesWithin(kMaxDocumentBytes) == kMaxNodes);

// The bytes of text and data (counted at each place they stand) a list
// read or written under a bound of `max_bytes` may hold: kContentPerByte
// for each byte of the bound, at most kMaxContentBytes. A list that names
// each text from one place never holds more (UTF-16 text is at most half
// as long again as UTF-8, Latin-1 XML twice); one that names a text from
// many places is a tree far larger than its file (a suite of 2 MiB, one
// text behind 32 references, was 64 MiB of text).
constexpr std::size_t kContentPerByte = 2;
constexpr std::size_t MaxContentWithin(std::size_t max_bytes) {
  return std::min(max_bytes, kMaxContentBytes / kContentPerByte) * kContentPerByte;
}
static_assert(MaxContentWithin(kMaxDocumentBytes) == kMaxContentBytes);

enum class Format { kBinary, kXml };

// The encoded list; nullopt (reason in *error) when the value cannot be
// encoded: a string or key that is not UTF-8 or holds a NUL, a date
// outside 32-bit seconds around 2001, for XML a text holding a character
// XML 1.0 cannot carry, and a tree Read would refuse in that format (past
// the bounds above, counted as its reader counts them), so that what is
// written is always read back. A file read under a smaller bound than
// kMaxDocumentBytes is written under that bound (`max_bytes`): at most
// that long, of at most MaxValuesWithin(max_bytes) values and
// MaxContentWithin(max_bytes) bytes of text and data.
std::optional<std::string> Write(const Value& value, Format format, std::string* error = nullptr,
                                 std::size_t max_bytes = kMaxDocumentBytes);

// Reads a binary or XML list (told apart by its first bytes) of at most
// `max_bytes` (and kMaxDocumentBytes), holding at most
// MaxValuesWithin(max_bytes) values and MaxContentWithin(max_bytes) bytes
// of text and data.
std::optional<Value> Read(std::string_view bytes, std::string* error = nullptr,
                          std::size_t max_bytes = kMaxDocumentBytes);

// What reading a list's file found.
enum class FileState {
  kRead,
  kMissing,  // nothing at the path
  kRefused,  // not a regular file (a FIFO, a device, a directory, a link), or larger than its bound
  kFailed,   // the system refused to open or read it (permissions, I/O)
  kDamaged,  // a regular file within its bound that does not read as a list
};

struct FileRead {
  FileState state = FileState::kFailed;
  std::optional<Value> value;  // the list, when kRead
  std::string reason;          // "<path>: <why>", unless kRead

  bool ok() const { return state == FileState::kRead; }
};

// Reads a file written in either format. It is opened as every file the
// programs keep is (platform/keptfile): without waiting on a FIFO or a
// device and without following a last link (unless `links` says a user's
// own file may be one), and read only when it is a regular file of at most
// `max_bytes`, held once at its size; its list is read as Read reads it
// under that bound.
FileRead ReadListFile(const std::string& path, std::size_t max_bytes = kMaxDocumentBytes,
                      KeptLinks links = KeptLinks::kRefused);

// ReadListFile's list, or nothing (reason in *error).
std::optional<Value> ReadFile(const std::string& path, std::string* error = nullptr,
                              std::size_t max_bytes = kMaxDocumentBytes);

// Reads a list from an open file, from its position to its end: only a
// regular file of at most `max_bytes` is read, as Read reads it under that
// bound.
std::optional<Value> ReadFd(int fd, std::string* error = nullptr, std::size_t max_bytes = kMaxDocumentBytes);

// What happens to what stands at a path a list file is written to.
enum class Existing {
  kReplace,    // the new file is renamed over it (a directory there fails the write)
  kMoveAside,  // moved aside first (platform/keptfile's MoveKeptFileAside), nothing in it lost for good
  // moved aside when ReadListFile under the write's bound would not read
  // it (refused, damaged, or not readable), else replaced
  kMoveAsideIfUnread,
};

// A file's owner and group.
struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct WriteOptions {
  unsigned mode = 0600;
  // The owner and group the file is given, as far as the writer may give
  // them (root any; another user only a group of theirs); nothing: the
  // writer's.
  std::optional<FileOwner> owner;
  // The bound its reader reads the file under: a longer list, or one of
  // more values or text than it allows, is refused, the file left as it
  // was.
  std::size_t max_bytes = kMaxDocumentBytes;
  // A fixed name for the temporary file, the file's own with this suffix
  // (in the same folder), for a writer that holds a lock of its own over
  // the file: killed midway it leaves one stray file at most, which the
  // next writer replaces. Empty: a fresh name.
  std::string temp_suffix;
  // The data before the rename and the folder after it reach the disk
  // before the write returns; else the caller syncs them later.
  bool flush = true;
  Existing existing = Existing::kReplace;
  // Where what stood at the path was moved aside; empty when nothing was.
  std::string* moved_to = nullptr;
  // The line saying that what stood at the temporary file's fixed name and
  // could not be written (no regular file, or one this user may not open)
  // was moved aside (for the caller's log); empty when nothing was.
  std::string* temp_moved = nullptr;
  // Asked once the new list is whole beside the file, just before what
  // stands at the path is moved aside or replaced: false writes nothing
  // (the file as it was), its reason in *why.
  std::function<bool(std::string* why)> before_replacing;
};

// Writes `path` whole or not at all: a temporary file beside it, flushed to
// disk, then renamed over it. The file gets `mode`.
bool WriteFile(const std::string& path, const Value& value, Format format, std::string* error = nullptr,
               unsigned mode = 0600);
// The same, as `options` say. What stood at the path is moved aside only
// once the new list is written beside it: a write that fails leaves it.
bool WriteFile(const std::string& path, const Value& value, Format format, const WriteOptions& options,
               std::string* error = nullptr);
// The same for a list already encoded (by Write, under options.max_bytes).
bool WriteEncodedFile(const std::string& path, std::string_view bytes, const WriteOptions& options,
                      std::string* error = nullptr);
// The same at a place: the file `place.name` in the folder held open at
// `place.folder_fd`, its temporary file beside it. What a path to that
// folder comes to lead to meanwhile (a link repointed) does not move the
// write elsewhere.
bool WriteEncodedFileAt(const KeptPlace& place, std::string_view bytes, const WriteOptions& options,
                        std::string* error = nullptr);

}  // namespace orbion_platform::plist
