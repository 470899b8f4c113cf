/*
 * Encodes and decodes property lists and carries them between memory and files. Reading takes a
 * kept file to bytes and then through Read, which picks the binary or the XML reader by the first
 * eight bytes. Writing encodes the value first, fills a file beside the target and renames it into
 * place, so a failure while the bytes are being written leaves the old list as it was. The writing
 * calls hand on to one another: WriteFile encodes, WriteEncodedFile opens the folder,
 * WriteEncodedFileAt does the replacing.
 */
#include "plist_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "kept_file.h"
#include "list_readers.h"
#include "list_writers.h"
#include "plist_fail.h"
#include "scoped_fd.h"

namespace orbion_platform::plist {
namespace {

using orbion_platform::ScopedFd;

// Reads errno when called, so it must run before a cleanup call such as unlinkat can change it.
std::string Errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A call may take part of the bytes: of 10 it may take 4, and the loop goes on with the other
    // 6. An interrupted call (EINTR) took nothing and is tried again.
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/". Without the two special cases the folder
// would come out as the name itself or as an empty path, which open refuses.
std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileState StateOf(KeptFileState state) {
  switch (state) {
    case KeptFileState::kOk: return FileState::kRead;
    case KeptFileState::kMissing: return FileState::kMissing;
    case KeptFileState::kRefused: return FileState::kRefused;
    // Leads to the return after the switch, which also answers for a value outside the
    // enumerators.
    case KeptFileState::kFailed: break;
  }
  return FileState::kFailed;
}

// A caller can lower the limit but not raise it past kMaxDocumentBytes.
uint64_t ReadBound(std::size_t max_bytes) { return std::min(max_bytes, kMaxDocumentBytes); }

// The list in a file opened by OpenKeptFileForReading, `shown` in reasons.
FileRead ReadOpenedList(KeptFile file, const std::string& shown, std::size_t max_bytes) {
  FileRead read;
  std::string bytes;
  read.state = StateOf(file.state);
  read.reason = file.reason;
  // Runs only when the opening went well; otherwise the state and reason of the opening stand.
  if (file.ok()) read.state = StateOf(ReadKeptFile(file, shown, ReadBound(max_bytes), &bytes, &read.reason));
  if (read.state != FileState::kRead) return read;
  std::string why;
  read.value = Read(bytes, &why, max_bytes);
  if (!read.value) {
    // The bytes were read but no reader takes them: this state sets bad content apart from a file
    // that could not be read.
    read.state = FileState::kDamaged;
    read.reason = shown + ": " + why;
  }
  return read;
}

// A file of a fresh name beside `place` (its name and six random
// characters), made 0600 and open in *fd; nothing (errno set) when none
// could be made.
std::optional<KeptPlace> CreateFreshFile(const KeptPlace& place, ScopedFd* fd) {
  static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = ".";
    // sizeof counts the closing NUL, so one is taken off to draw from the 62 characters alone.
    for (int i = 0; i < 6; ++i) suffix += kCharacters[random() % (sizeof kCharacters - 1)];
    const std::string name = place.name + suffix;
    // O_EXCL makes the call fail when the name exists, even as a link, so a file already there is
    // not opened. A taken name (EEXIST) leads to another try; any other error ends the loop at
    // once.
    fd->Reset(openat(place.folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd->valid()) return KeptPlace{place.folder_fd, name, place.shown + suffix};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Write(const Value& value, Format format, std::string* error, std::size_t max_bytes) {
  return format == Format::kBinary ? WriteBinaryList(value, error, WriterBounds::kReader, max_bytes)
                                   : WriteXmlList(value, error, max_bytes);
}

std::optional<Value> Read(std::string_view bytes, std::string* error, std::size_t max_bytes) {
  if (bytes.empty()) {
    Fail(error, "empty property list");
    return std::nullopt;
  }
  max_bytes = std::min(max_bytes, kMaxDocumentBytes);
  if (bytes.size() > max_bytes) {
    Fail(error, "property list larger than " + std::to_string(max_bytes) + " bytes");
    return std::nullopt;
  }
  // Taken from the clamped size, not from what the caller asked for, so the tree bounds match the
  // bytes accepted.
  const TreeBounds bounds{MaxValuesWithin(max_bytes), MaxContentWithin(max_bytes)};
  // substr stops at the end of short input, so fewer than eight bytes compare unequal and go to
  // the XML reader.
  if (bytes.substr(0, 8) == "bplist00") return ReadBinaryList(bytes, error, bounds);
  return ReadXmlList(bytes, error, bounds);
}

FileRead ReadListFile(const std::string& path, std::size_t max_bytes, KeptLinks links) {
  return ReadOpenedList(OpenKeptFileForReading(path, ReadBound(max_bytes), links), path, max_bytes);
}

std::optional<Value> ReadFile(const std::string& path, std::string* error, std::size_t max_bytes) {
  FileRead read = ReadListFile(path, max_bytes);
  if (!read.ok()) Fail(error, read.reason);
  // Empty after a failure, since ReadOpenedList leaves no value behind unless the list was read.
  return std::move(read.value);
}

std::optional<Value> ReadFd(int fd, std::string* error, std::size_t max_bytes) {
  std::string bytes;
  std::string reason;
  if (ReadKeptFile(fd, "the property list", std::min(max_bytes, kMaxDocumentBytes), &bytes, &reason) !=
      KeptFileState::kOk) {
    Fail(error, reason);
    return std::nullopt;
  }
  return Read(bytes, error, max_bytes);
}

bool WriteFile(const std::string& path, const Value& value, Format format, std::string* error, unsigned mode) {
  WriteOptions options;
  options.mode = mode;
  return WriteFile(path, value, format, options, error);
}

bool WriteFile(const std::string& path, const Value& value, Format format, const WriteOptions& options,
               std::string* error) {
  // Cleared before encoding, so that a refused value does not leave the notes of an earlier write
  // in them.
  if (options.moved_to != nullptr) options.moved_to->clear();
  if (options.temp_moved != nullptr) options.temp_moved->clear();
  std::string why;
  auto bytes = Write(value, format, &why, options.max_bytes);
  if (!bytes) return Fail(error, "cannot write " + path + ": " + why);
  return WriteEncodedFile(path, *bytes, options, error);
}

bool WriteEncodedFile(const std::string& path, std::string_view bytes, const WriteOptions& options,
                      std::string* error) {
  if (options.moved_to != nullptr) options.moved_to->clear();
  if (options.temp_moved != nullptr) options.temp_moved->clear();
  // O_PATH is enough for a descriptor that the *at calls start from. Names then resolve in this
  // same folder even if its path changes during the write.
  ScopedFd folder(open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return Fail(error, Errno("cannot write", path));
  return WriteEncodedFileAt(KeptPlace{folder.get(), NameOf(path), path}, bytes, options, error);
}

bool WriteEncodedFileAt(const KeptPlace& place, std::string_view bytes, const WriteOptions& options,
                        std::string* error) {
  if (options.moved_to != nullptr) options.moved_to->clear();
  if (options.temp_moved != nullptr) options.temp_moved->clear();
  const int folder = place.folder_fd;
  KeptPlace temp{folder, place.name + options.temp_suffix, place.shown + options.temp_suffix};
  ScopedFd fd;
  // Without a suffix each write makes a name of its own, so writers do not share a temporary file;
  // with one, the name is fixed.
  if (options.temp_suffix.empty()) {
    std::optional<KeptPlace> fresh = CreateFreshFile(place, &fd);
    if (!fresh) return Fail(error, Errno("cannot create a file beside", place.shown));
    temp = std::move(*fresh);
  } else {
    // A name only the lock holder uses: a stray file of an earlier writer
    // is replaced, and anything else standing there moved aside (said to
    // the caller), so that no write of the file is refused for good.
    std::string moved_note;
    KeptFile file = OpenKeptFileForWritingMovingAside(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600, &moved_note);
    // Passed on before the check below, so the caller hears of a move even when the file could not
    // be opened.
    if (options.temp_moved != nullptr) *options.temp_moved = moved_note;
    if (!file.ok()) return Fail(error, "cannot create " + file.reason);
    fd = std::move(file.fd);
  }
  // The owner first: a change of owner clears the bits that run a file as
  // its owner, which the mode then sets as asked.
  if (options.owner && fchown(fd.get(), options.owner->uid, options.owner->gid) != 0) {
    fchown(fd.get(), static_cast<uid_t>(-1), options.owner->gid);  // a group of the writer's, at least
  }
  // The umask does not narrow fchmod as it does a mode given to open. The flush comes before the
  // rename, or a crash could leave the final name on an incomplete file.
  bool ok = fchmod(fd.get(), static_cast<mode_t>(options.mode)) == 0 && WriteAll(fd.get(), bytes) &&
            (!options.flush || fsync(fd.get()) == 0);
  // Close stands first in the && so that it runs after a failed write too, and its own failure
  // counts as one.
  ok = fd.Close() && ok;
  if (!ok) {
    std::string text = Errno("cannot write", place.shown);
    unlinkat(folder, temp.name.c_str(), 0);
    return Fail(error, text);
  }
  std::string why;
  // The old file is still in place here, so a refusal by the caller costs no more than the
  // temporary file.
  if (options.before_replacing && !options.before_replacing(&why)) {
    unlinkat(folder, temp.name.c_str(), 0);
    return Fail(error, why);
  }
  // Only now that the new list is whole beside it.
  bool aside = options.existing == Existing::kMoveAside;
  if (options.existing == Existing::kMoveAsideIfUnread) {
    const FileState state = ReadOpenedList(OpenKeptFileForReading(place, ReadBound(options.max_bytes)), place.shown,
                                           options.max_bytes)
                                .state;
    // A missing file has nothing to move, and a list that reads well is simply replaced; a
    // damaged, refused or failed one is kept aside.
    aside = state != FileState::kRead && state != FileState::kMissing;
  }
  std::optional<std::string> moved;
  std::string moved_name;
  if (aside) {
    moved = MoveKeptFileAside(place, &why);
    // Neither a path nor a reason is taken to mean that nothing had to be moved, and the write
    // goes on.
    if (!moved && !why.empty()) {
      unlinkat(folder, temp.name.c_str(), 0);
      return Fail(error, why);
    }
    // The new path is the shown one with an ending added; the same ending on the bare name gives
    // what the *at calls need. From "/a/b" moved to "/a/b.x", name "b" gives "b.x".
    if (moved) moved_name = place.name + moved->substr(place.shown.size());
  }
  if (renameat(folder, temp.name.c_str(), folder, place.name.c_str()) != 0) {
    std::string text = Errno("cannot write", place.shown);
    unlinkat(folder, temp.name.c_str(), 0);
    // What was moved aside stands where it stood again.
    if (moved) renameat2(folder, moved_name.c_str(), folder, place.name.c_str(), RENAME_NOREPLACE);
    return Fail(error, text);
  }
  // Set after the rename, because when that fails the old file is sent back to its place.
  if (moved && options.moved_to != nullptr) *options.moved_to = *moved;
  // The rename itself reaches the disk with the folder.
  if (options.flush) {
    // Opened anew because fsync refuses an O_PATH descriptor, such as WriteEncodedFile passes. For
    // a plain name FolderOf gives ".", the folder itself. The new list is already in place, so a
    // failure here does not fail the write.
    ScopedFd flushed(openat(folder, FolderOf(place.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (flushed.valid()) fsync(flushed.get());
  }
  return true;
}

}  // namespace orbion_platform::plist
