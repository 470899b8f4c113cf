#pragma once

// Helpers of the wire tests: byte vectors written as hex text, and
// serializing and parsing the way the client's endpoints do it.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace proto_test {

// "08 0E" -> the two bytes 0x08 0x0E. Spaces are ignored.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    if (v < 0 || v > 15) {
      ADD_FAILURE() << "bad hex digit '" << c << "' in \"" << hex << "\"";
      return out;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) ADD_FAILURE() << "odd number of hex digits in \"" << hex << "\"";
  return out;
}

// Bytes -> "08 0E", for readable failure messages.
inline std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
    out += buf;
  }
  return out;
}

// Serializes as the endpoints do: ByteSizeLong, a buffer of exactly that
// size, SerializeToArray.
template <class M>
std::string Serialize(const M& message) {
  std::string buf(message.ByteSizeLong(), '\0');
  EXPECT_TRUE(message.SerializeToArray(buf.data(), static_cast<int>(buf.size())));
  return buf;
}

template <class M>
bool Parse(std::string_view bytes, M* message) {
  return message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// One byte vector of the wire format: `fill` builds the message the bytes
// stand for, `expect` checks what parsing the bytes yields. A vector without
// `fill` is checked only in the parse direction.
template <class M>
struct WireVector {
  const char* what;
  const char* hex;
  std::function<void(M&)> fill;
  std::function<void(const M&)> expect;
};

template <class M>
void CheckBothWays(const std::vector<WireVector<M>>& table) {
  for (const auto& v : table) {
    SCOPED_TRACE(v.what);
    const std::string bytes = Bytes(v.hex);
    if (v.fill) {
      M built;
      v.fill(built);
      EXPECT_EQ(Hex(Serialize(built)), Hex(bytes));
    }
    M parsed;
    ASSERT_TRUE(Parse(bytes, &parsed));
    v.expect(parsed);
    // Parsing then serializing gives canonical bytes back unchanged.
    if (v.fill) {
      EXPECT_EQ(Hex(Serialize(parsed)), Hex(bytes));
    }
  }
}

}  // namespace proto_test
