#pragma once

// Appending whole records to a file that may take only part of them (a full
// disk, a file-size limit): the part of a record that the file took is cut
// off again, so the file always ends after its last whole record and its
// reader never meets half a record in the middle. The caller counts the
// records that did not stay and tells of them once the file takes bytes
// again.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orbion_platform {

// What a write of records left in the file.
struct WholeWrite {
  size_t bytes = 0;    // the bytes of the records that stay
  size_t records = 0;  // how many records stay (the first ones)
  int error = 0;       // 0 when every record was written; else why the file took no more (errno)

  bool complete() const { return error == 0; }
};

// Writes `bytes`, records one after another (record i ends at `ends[i]`;
// the ends ascend, the last is bytes.size(); a record may be empty), at the
// descriptor's offset, where the file's whole content ends: `end`. When the
// file takes only part, it is cut back to `end` plus the records it took
// whole, and the offset moved there, so the next write continues after
// them. On a descriptor that cannot be cut (a pipe) the part stays.
WholeWrite WriteWholeRecords(int fd, uint64_t end, std::string_view bytes, std::span<const size_t> ends);

// The same for text records that each end with '\n'.
WholeWrite WriteWholeLines(int fd, uint64_t end, std::string_view lines);

// Cuts the file back to `end` and moves the offset there; false when the
// system refuses (a pipe; the file is left as it is).
bool CutBack(int fd, uint64_t end);

// The records a file did not take, counted until a record that tells of
// them is in the file: a writer with records lost puts that record first
// in its next write and counts what the write left.
class LossTally {
 public:
  // Records lost and not yet told.
  uint64_t lost() const { return lost_; }
  // Why the last of them was lost, in words ("No space left on device").
  std::string Reason() const;
  // After a write of `records` records that left `written`; `telling`: its
  // first record told of the lost ones (that one is no loss of its own).
  void Count(const WholeWrite& written, size_t records, bool telling);

 private:
  uint64_t lost_ = 0;
  int error_ = 0;
};

}  // namespace orbion_platform
