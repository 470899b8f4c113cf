#pragma once

// Hashids: short texts that encode lists of non-negative numbers with a
// salt. The client decodes the third ids that the account service encodes
// with the deployment's salt.
//
// Pure values: an object is immutable after construction and may be used
// from any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace hashidsxx {

class Hashids {
 public:
  static constexpr const char* kDefaultAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
  // The alphabet must keep at least this many distinct characters.
  static constexpr std::size_t kMinAlphabetLength = 16;

  explicit Hashids(std::string salt = "", std::size_t min_length = 0,
                   const std::string& alphabet = kDefaultAlphabet);

  // False for an alphabet of fewer than 16 distinct characters or one with
  // a space or a NUL byte; every result is then empty.
  bool valid() const { return valid_; }

  // The numbers the text encodes, in order; empty for a text that is not
  // exactly what encode() gives for them.
  std::vector<uint64_t> decode(const std::string& text) const;
  // The text of the numbers; empty for an empty list.
  std::string encode(const std::vector<uint64_t>& numbers) const;

 private:
  bool valid_ = false;
  std::string salt_;
  std::size_t min_length_ = 0;
  std::string alphabet_;
  std::string separators_;
  std::string guards_;
};

}  // namespace hashidsxx
