#pragma once

// The client's dispatch notices the library holds until the program pumps
// them: a first-in first-out line of byte strings. Small ones are packed
// one after another in large blocks (a length and the bytes; a string each
// took four times the bytes of a 16-byte notice), a large one is kept as it
// came, moved in and out, never copied. What the line holds is counted as
// its notices' bytes and kOverhead for each, the bound the library holds it
// to.

#include <cstddef>
#include <deque>
#include <string>

namespace streamcore_standin {

class HeldNotices {
 public:
  // What a notice costs beside its bytes, as counted.
  static constexpr std::size_t kOverhead = 4;
  // Notices up to this long are packed; longer ones are held whole.
  static constexpr std::size_t kPackedMost = 4096;

  // Appends a notice (its bytes moved in).
  void Push(std::string bytes);
  // Moves the oldest notice into *bytes (whose storage serves for a small
  // one); false when none is held.
  bool Pop(std::string* bytes);
  void Clear();

  bool empty() const { return count_ == 0; }
  std::size_t count() const { return count_; }
  // The notices' bytes and kOverhead for each.
  std::size_t bytes() const { return bytes_; }

 private:
  struct Block {
    std::string bytes;
    std::size_t read = 0;  // of a packed block: where the next notice begins
    bool whole = false;    // one large notice as it came
  };

  std::deque<Block> blocks_;
  std::string spare_;  // a packed block's storage, emptied, to serve again
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace streamcore_standin
