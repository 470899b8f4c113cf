#include "hashids.h"

#include <limits>
#include <utility>

namespace hashidsxx {

namespace {

constexpr char kSeparators[] = "cfhistuCFHISTU";
// At most this many alphabet characters per separator, and per guard.
constexpr double kSeparatorRatio = 3.5;
constexpr std::size_t kGuardRatio = 12;

std::size_t CeilDiv(std::size_t a, double b) {
  double q = static_cast<double>(a) / b;
  auto whole = static_cast<std::size_t>(q);
  return static_cast<double>(whole) < q ? whole + 1 : whole;
}

// The salted shuffle: the same salt always gives the same order. An empty
// salt leaves the text as it is.
std::string Reorder(std::string text, const std::string& salt) {
  if (salt.empty() || text.size() < 2) return text;
  std::size_t index = 0;
  std::size_t sum = 0;
  for (std::size_t i = text.size() - 1; i > 0; --i) {
    auto value = static_cast<unsigned char>(salt[index]);
    sum += value;
    std::size_t j = (value + index + sum) % i;
    std::swap(text[i], text[j]);
    index = (index + 1) % salt.size();
  }
  return text;
}

// One number in the alphabet's positional system, most significant first.
std::string Hash(uint64_t number, const std::string& alphabet) {
  std::string hashed;
  const uint64_t base = alphabet.size();
  do {
    hashed.insert(hashed.begin(), alphabet[number % base]);
    number /= base;
  } while (number != 0);
  return hashed;
}

// The inverse of Hash; false for a character outside the alphabet or a
// value beyond 64 bits.
bool Unhash(const std::string& hashed, const std::string& alphabet, uint64_t* number) {
  const uint64_t base = alphabet.size();
  uint64_t value = 0;
  for (char c : hashed) {
    std::size_t position = alphabet.find(c);
    if (position == std::string::npos) return false;
    if (value > (std::numeric_limits<uint64_t>::max() - position) / base) return false;
    value = value * base + position;
  }
  *number = value;
  return true;
}

// The pieces of `text` between characters of `delimiters` (empty pieces
// included).
std::vector<std::string> Split(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (delimiters.find(c) != std::string::npos) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

}  // namespace

Hashids::Hashids(std::string salt, std::size_t min_length, const std::string& alphabet)
    : salt_(std::move(salt)), min_length_(min_length) {
  std::string unique;
  for (char c : alphabet) {
    if (unique.find(c) == std::string::npos) unique.push_back(c);
  }
  // A space cannot be told from padding, and a NUL byte would be a zero
  // divisor where the next separator is chosen from a digit's value.
  if (unique.size() < kMinAlphabetLength || unique.find(' ') != std::string::npos ||
      unique.find('\0') != std::string::npos) {
    return;
  }

  for (const char* s = kSeparators; *s != '\0'; ++s) {
    if (unique.find(*s) != std::string::npos) separators_.push_back(*s);
  }
  for (char c : unique) {
    if (separators_.find(c) == std::string::npos) alphabet_.push_back(c);
  }
  separators_ = Reorder(separators_, salt_);

  if (separators_.empty() || static_cast<double>(alphabet_.size()) / static_cast<double>(separators_.size()) >
                                 kSeparatorRatio) {
    std::size_t wanted = CeilDiv(alphabet_.size(), kSeparatorRatio);
    if (wanted == 1) wanted = 2;
    if (wanted > separators_.size()) {
      std::size_t missing = wanted - separators_.size();
      separators_ += alphabet_.substr(0, missing);
      alphabet_.erase(0, missing);
    } else {
      separators_.resize(wanted);
    }
  }
  alphabet_ = Reorder(alphabet_, salt_);

  std::size_t guard_count = CeilDiv(alphabet_.size(), static_cast<double>(kGuardRatio));
  if (alphabet_.size() < 3) {
    guards_ = separators_.substr(0, guard_count);
    separators_.erase(0, guard_count);
  } else {
    guards_ = alphabet_.substr(0, guard_count);
    alphabet_.erase(0, guard_count);
  }
  valid_ = !alphabet_.empty() && !separators_.empty() && !guards_.empty();
}

std::string Hashids::encode(const std::vector<uint64_t>& numbers) const {
  if (!valid_ || numbers.empty()) return {};
  uint64_t values_hash = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) values_hash += numbers[i] % (i + 100);

  std::string alphabet = alphabet_;
  const char lottery = alphabet[values_hash % alphabet.size()];
  std::string encoded(1, lottery);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::string alphabet_salt = (std::string(1, lottery) + salt_ + alphabet).substr(0, alphabet.size());
    alphabet = Reorder(alphabet, alphabet_salt);
    std::string last = Hash(numbers[i], alphabet);
    encoded += last;
    if (i + 1 < numbers.size()) {
      uint64_t value = numbers[i] % (static_cast<unsigned char>(last[0]) + i);
      encoded.push_back(separators_[value % separators_.size()]);
    }
  }
  if (encoded.size() >= min_length_) return encoded;

  // Too short: guards around it, then halves of the shuffled alphabet.
  std::size_t guard_index = (values_hash + static_cast<unsigned char>(encoded[0])) % guards_.size();
  encoded.insert(encoded.begin(), guards_[guard_index]);
  if (encoded.size() < min_length_) {
    guard_index = (values_hash + static_cast<unsigned char>(encoded[2])) % guards_.size();
    encoded.push_back(guards_[guard_index]);
  }
  const std::size_t half = alphabet.size() / 2;
  while (encoded.size() < min_length_) {
    alphabet = Reorder(alphabet, alphabet);
    encoded = alphabet.substr(half) + encoded + alphabet.substr(0, half);
    if (encoded.size() > min_length_) {
      std::size_t excess = encoded.size() - min_length_;
      encoded = encoded.substr(excess / 2, min_length_);
    }
  }
  return encoded;
}

std::vector<uint64_t> Hashids::decode(const std::string& text) const {
  if (!valid_ || text.empty()) return {};
  std::vector<std::string> parts = Split(text, guards_);
  const std::string& inner = (parts.size() == 2 || parts.size() == 3) ? parts[1] : parts[0];
  if (inner.empty()) return {};

  const char lottery = inner[0];
  std::string alphabet = alphabet_;
  std::vector<uint64_t> numbers;
  for (const std::string& piece : Split(inner.substr(1), separators_)) {
    std::string alphabet_salt = (std::string(1, lottery) + salt_ + alphabet).substr(0, alphabet.size());
    alphabet = Reorder(alphabet, alphabet_salt);
    uint64_t number = 0;
    if (piece.empty() || !Unhash(piece, alphabet, &number)) return {};
    numbers.push_back(number);
  }
  // Only a text that the numbers encode back to is theirs: this refuses
  // texts of another salt or alphabet that happen to parse.
  if (encode(numbers) != text) return {};
  return numbers;
}

}  // namespace hashidsxx
