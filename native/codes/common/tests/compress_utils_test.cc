#include "compress_utils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Fn = int (*)(const unsigned char*, uint64_t, unsigned char*, uint64_t*);

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Text(size_t n) {
  std::string s;
  while (s.size() < n) s += "assistant settings blob, mostly repetitive text; ";
  s.resize(n);
  return s;
}

std::string Squeeze(Fn fn, const std::string& in, size_t capacity, int* status) {
  std::vector<unsigned char> out(capacity + 1);
  uint64_t size = capacity;
  *status = fn(U(in), in.size(), out.data(), &size);
  return std::string(reinterpret_cast<const char*>(out.data()), *status == 0 ? size : 0);
}

// An inflater that is not ours: one call over the whole buffer.
std::string IndependentInflate(const std::string& in, int window_bits) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, window_bits), Z_OK);
  std::string out(1 << 20, '\0');
  s.next_in = const_cast<Bytef*>(U(in));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int err = inflate(&s, Z_FINISH);
  EXPECT_EQ(err, Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);  // no trailer left over
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

std::string GzipOf(const std::string& in) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, in.size()) + 32, '\0');
  s.next_in = const_cast<Bytef*>(U(in));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

TEST(CompressUtilsTest, RawDeflateIsBareAndReadByAnIndependentInflater) {
  std::string in = Text(5000);
  int status = 1;
  std::string packed = Squeeze(common::gzcompress, in, 8192, &status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(packed.empty());
  // A zlib header would be 0x78 0x9C, a gzip header 0x1F 0x8B.
  EXPECT_FALSE(static_cast<unsigned char>(packed[0]) == 0x78 && static_cast<unsigned char>(packed[1]) == 0x9C);
  EXPECT_FALSE(static_cast<unsigned char>(packed[0]) == 0x1F && static_cast<unsigned char>(packed[1]) == 0x8B);
  EXPECT_EQ(IndependentInflate(packed, -15), in);
  EXPECT_EQ(Squeeze(common::gzdecompress, packed, in.size(), &status), in);
  EXPECT_EQ(status, 0);
}

TEST(CompressUtilsTest, RoundTrips) {
  struct Case {
    const char* name;
    Fn compress;
    Fn decompress;
  };
  const Case cases[] = {
      {"zlib", common::zcompress, common::zdecompress},
      {"zlib via header detection", common::zcompress, common::httpgzdecompress},
      {"raw", common::gzcompress, common::gzdecompress},
  };
  std::mt19937 gen(2);
  std::string random(3000, '\0');
  for (char& c : random) c = static_cast<char>(gen());
  for (const Case& c : cases) {
    for (const std::string& in : {std::string("x"), Text(10000), random}) {
      int status = 1;
      std::string packed = Squeeze(c.compress, in, in.size() + 1024, &status);
      ASSERT_EQ(status, 0) << c.name;
      EXPECT_EQ(Squeeze(c.decompress, packed, in.size(), &status), in) << c.name;
      EXPECT_EQ(status, 0) << c.name;
    }
  }
  std::string in = Text(4000);
  int status = 1;
  std::string zlib = Squeeze(common::zcompress, in, 8192, &status);
  EXPECT_EQ(IndependentInflate(zlib, 15), in);
  EXPECT_EQ(Squeeze(common::httpgzdecompress, GzipOf(in), in.size(), &status), in);
  EXPECT_EQ(status, 0);
}

// The last byte of a raw stream may decode to more than one byte of output
// (here the end of a document and its closing brace): all of it arrives.
TEST(CompressUtilsTest, RawStreamGivesEverythingItsLastByteHolds) {
  const std::string document = R"({"MouseSetting":{"Enable":1,"KeyMode":4}})";
  std::vector<std::string> inputs = {document};
  for (size_t n = 1; n <= 300; ++n) inputs.push_back("{\"a\":\"" + Text(n) + "\"}");
  for (const std::string& in : inputs) {
    int status = 1;
    std::string packed = Squeeze(common::gzcompress, in, in.size() + 64, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(IndependentInflate(packed, -15), in);
    EXPECT_EQ(Squeeze(common::gzdecompress, packed, in.size() + 64, &status), in);
    EXPECT_EQ(status, 0);
  }
}

TEST(CompressUtilsTest, RefusedInputAndOutputThatRunsOut) {
  unsigned char out[64];
  uint64_t size = sizeof(out);
  EXPECT_EQ(common::zcompress(nullptr, 10, out, &size), -1);
  EXPECT_EQ(common::zcompress(out, 0, out, &size), -1);
  EXPECT_EQ(common::gzcompress(nullptr, 10, out, &size), -1);

  // Random bytes do not compress: the output fills up before the input is
  // taken (a positive count) or cannot be finished (-1); either way no success.
  std::mt19937 gen(3);
  std::string random(4000, '\0');
  for (char& c : random) c = static_cast<char>(gen());
  int status = 0;
  Squeeze(common::gzcompress, random, 100, &status);
  EXPECT_NE(status, 0);

  // A decompressor with less room than the data returns what fits.
  std::string in = Text(1000);
  std::string packed = Squeeze(common::gzcompress, in, 2048, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Squeeze(common::gzdecompress, packed, 100, &status), in.substr(0, 100));
  EXPECT_EQ(status, 0);
  // A stream cut short gives what arrived.
  std::string cut = Squeeze(common::gzdecompress, packed.substr(0, packed.size() / 2), in.size(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cut, in.substr(0, cut.size()));
  // Garbage is an error.
  EXPECT_EQ(Squeeze(common::zdecompress, "not a zlib stream", 100, &status), "");
  EXPECT_EQ(status, -1);
}

}  // namespace
