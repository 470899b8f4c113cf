// The keyed-archive decoder and the link's frame reader against broken
// input: deterministic mutations of real archives and of the shapes that
// once exhausted the receiver (every byte with a bit flipped, every
// truncation, the binary list's length, count and offset fields set to
// extremes) and random bytes from a fixed seed. Whatever comes, the decoder
// answers with a value or a reason, never a crash or a leak (this test is
// meant for the AddressSanitizer build). CIRRAIPC_FUZZ_ROUNDS raises the
// number of random inputs for a longer run by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive_fuzz_one.h"
#include "archive_shapes.h"
#include "cirraipc.h"
#include "frame_codec.h"
#include "keyed_archive.h"
#include "test_support/temp_dir.h"

namespace cirraipc_test {
namespace {

using orbion_platform::cirraipc::kMaxBodyBytes;
using orbion_platform::cirraipc::internal::EncodePacket;
using orbion_platform::cirraipc::internal::FrameEvent;
using orbion_platform::cirraipc::internal::FrameReader;
using orbion_platform::plist::Date;
using orbion_platform::plist::DecodeKeyedArchive;
using orbion_platform::plist::EncodeKeyedArchive;
using orbion_platform::plist::Value;
using FuzzDict = Value::Dictionary;
using FuzzArray = Value::Array;

// Payloads of the kinds the command link carries; long enough texts, data
// and arrays that their lengths follow their markers as integers.
std::vector<std::pair<const char*, Value>> RealPayloads() {
  FuzzArray many;
  for (int i = 0; i < 20; ++i) many.push_back(i * 1000003LL);
  return {
      {"a status with its context",
       FuzzDict{{"status_id", 32},
                {"context", FuzzDict{{"fps", 59.94}, {"rtt", 17}, {"codec", "h264"}, {"hdr", false},
                                     {"server", "region-east-04.example.invalid"}}}}},
      {"the start command",
       FuzzDict{{"game_info", FuzzDict{{"game_id", 1001}, {"game_cmd", "run"}, {"name", "Road Game \u00e9\u4e2d"}}}}},
      {"channel data", FuzzDict{{"msg_info", FuzzDict{{"data", Value::DataOf("channel payload of some length")},
                                                       {"size", 30}}}}},
      {"every value kind",
       FuzzArray{"text", -7, std::int64_t{-9223372036854775807LL - 1}, 1.5e300, true, Date{12.5},
                 Value::DataOf(std::string("\x00\x01\xff", 3)), FuzzArray{FuzzArray{}}, FuzzDict{}, many,
                 FuzzDict{{"shared", "text"}, {"again", "text"}}}},
  };
}

struct Seed {
  std::string name;
  std::string archive;
  bool large;  // only the mutators whose count does not grow with the size
};

// The real payloads' archives, and the shapes that once exhausted the
// receiver (scaled down so that each mutation is quick under a sanitizer;
// the shared data still stands for more than the decoder takes). The XML
// shape and the list declaring an object per byte are the corpus's
// (KeptInputsHoldTheContract).
std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  for (const auto& [name, payload] : RealPayloads()) {
    seeds.push_back({name, EncodeKeyedArchive(payload).value_or(""), false});
  }
  namespace shapes = plist_shapes;
  seeds.push_back({"a data object shared by 1,100 references", shapes::SharedDataArchive(64 << 10, 1100), true});
  seeds.push_back({"an array of 200 items", shapes::LongArrayArchive(200), true});
  seeds.push_back({"one key used 300 times", shapes::SameKeyDictionary(300, 300), true});
  seeds.push_back({"a class chain of 300 names", shapes::LongClassChainArchive(20, 300), true});
  return seeds;
}

// A binary list's trailer: the last 32 bytes.
struct Trailer {
  std::size_t offset_size = 0;
  std::size_t ref_size = 0;
  std::uint64_t objects = 0;
  std::uint64_t table = 0;
};
constexpr std::size_t kTrailerBytes = 32;
constexpr std::size_t kOffsetSizeAt = 6, kRefSizeAt = 7, kObjectsAt = 8, kTopAt = 16, kTableAt = 24;

std::uint64_t ReadBigEndian(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void WriteBigEndian(std::string* bytes, std::size_t at, std::size_t size, std::uint64_t value) {
  for (std::size_t i = size; i-- > 0;) {
    (*bytes)[at + i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

Trailer ReadTrailer(const std::string& archive) {
  const std::size_t t = archive.size() - kTrailerBytes;
  return {static_cast<std::uint8_t>(archive[t + kOffsetSizeAt]), static_cast<std::uint8_t>(archive[t + kRefSizeAt]),
          ReadBigEndian(archive, t + kObjectsAt, 8), ReadBigEndian(archive, t + kTableAt, 8)};
}

// Where each object of a well-formed binary list starts.
std::vector<std::size_t> ObjectOffsets(const std::string& archive) {
  const Trailer trailer = ReadTrailer(archive);
  std::vector<std::size_t> offsets;
  for (std::uint64_t i = 0; i < trailer.objects; ++i) {
    offsets.push_back(ReadBigEndian(archive, trailer.table + i * trailer.offset_size, trailer.offset_size));
  }
  return offsets;
}

const std::uint64_t kExtremes[] = {0, 1, 2, 0x7f, 0xff, 0x7fffffff, 0xffffffff, 0x7fffffffffffffff,
                                   0xffffffffffffffff};

// Every mutation of one kind made of `archive`.
using Mutator = std::function<std::vector<std::string>(const std::string& archive)>;

// One bit of every byte, the bit moving on with the position (all eight
// bits of every byte cost eight times as much under a sanitizer and found
// nothing more); the top bit of every byte as well, where texts turn into
// bytes that are not ASCII.
std::vector<std::string> EveryByteWithABitFlipped(const std::string& archive) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < archive.size(); ++at) {
    for (std::size_t bit : {at % 7, std::size_t{7}}) {
      std::string mutated = archive;
      mutated[at] = static_cast<char>(mutated[at] ^ (1 << bit));
      out.push_back(std::move(mutated));
    }
  }
  return out;
}

std::vector<std::string> EveryTruncation(const std::string& archive) {
  std::vector<std::string> out;
  for (std::size_t size = 0; size < archive.size(); ++size) out.push_back(archive.substr(0, size));
  return out;
}

// The trailer's sizes, object count, top object and table offset.
std::vector<std::string> TrailerFieldsAtExtremes(const std::string& archive) {
  std::vector<std::string> out;
  const std::size_t t = archive.size() - kTrailerBytes;
  for (std::size_t field : {kOffsetSizeAt, kRefSizeAt}) {
    for (std::uint64_t value : {0, 1, 2, 3, 4, 5, 8, 9, 16, 0x7f, 0xff}) {
      std::string mutated = archive;
      mutated[t + field] = static_cast<char>(value);
      out.push_back(std::move(mutated));
    }
  }
  const Trailer trailer = ReadTrailer(archive);
  for (std::size_t field : {kObjectsAt, kTopAt, kTableAt}) {
    std::vector<std::uint64_t> values(std::begin(kExtremes), std::end(kExtremes));
    for (std::uint64_t near : {trailer.objects, trailer.table, static_cast<std::uint64_t>(archive.size())}) {
      values.insert(values.end(), {near - 1, near, near + 1});
    }
    for (std::uint64_t value : values) {
      std::string mutated = archive;
      WriteBigEndian(&mutated, t + field, 8, value);
      out.push_back(std::move(mutated));
    }
  }
  return out;
}

// Each entry of the offset table pointing nowhere useful.
std::vector<std::string> OffsetsAtExtremes(const std::string& archive) {
  std::vector<std::string> out;
  const Trailer trailer = ReadTrailer(archive);
  const std::uint64_t mask = trailer.offset_size >= 8 ? ~0ull : (1ull << (8 * trailer.offset_size)) - 1;
  for (std::uint64_t i = 0; i < trailer.objects; ++i) {
    for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{7}, trailer.table, std::uint64_t{archive.size() - 1}, ~std::uint64_t{0}}) {
      std::string mutated = archive;
      WriteBigEndian(&mutated, trailer.table + i * trailer.offset_size, trailer.offset_size, value & mask);
      out.push_back(std::move(mutated));
    }
  }
  return out;
}

// The length in each object's marker (texts, data, arrays, dictionaries):
// the short form set to 0 and 14, the long form announced where none
// follows, and a long form's integer set to extremes.
std::vector<std::string> ObjectLengthsAtExtremes(const std::string& archive) {
  std::vector<std::string> out;
  for (std::size_t at : ObjectOffsets(archive)) {
    const auto marker = static_cast<std::uint8_t>(archive[at]);
    const std::uint8_t type = marker >> 4;
    if (type != 0x4 && type != 0x5 && type != 0x6 && type != 0xa && type != 0xd) continue;
    for (std::uint8_t nibble : {0x0, 0xe, 0xf}) {
      std::string mutated = archive;
      mutated[at] = static_cast<char>((marker & 0xf0) | nibble);
      out.push_back(std::move(mutated));
    }
    if ((marker & 0x0f) != 0x0f) continue;
    const auto int_marker = static_cast<std::uint8_t>(archive[at + 1]);
    const std::size_t int_size = std::size_t{1} << (int_marker & 0x0f);
    for (std::uint64_t value : kExtremes) {
      std::string mutated = archive;
      WriteBigEndian(&mutated, at + 2, int_size, int_size >= 8 ? value : value & ((1ull << (8 * int_size)) - 1));
      out.push_back(std::move(mutated));
    }
    for (std::uint8_t power : {0, 3, 4, 0xf}) {
      std::string mutated = archive;
      mutated[at + 1] = static_cast<char>(0x10 | power);
      out.push_back(std::move(mutated));
    }
  }
  return out;
}

// The decoder's and the frame reader's contract on any bytes.
void ExpectHeld(const std::string& bytes, bool through_frames) {
  using cirraipc_fuzz::Reach;
  EXPECT_EQ(cirraipc_fuzz::CheckArchiveBytes(bytes, through_frames ? Reach::kFrameReader : Reach::kDecoder), "");
}

TEST(ArchiveFuzz, MutatedRealArchivesAreDecodedOrRefusedCleanly) {
  // The frame reader hands a body to the same decoder: it sees the
  // truncations only, which keeps the test short under a sanitizer.
  const struct {
    const char* name;
    Mutator mutate;
    bool through_frames;
    bool for_large;
  } mutators[] = {
      {"every byte with a bit flipped", EveryByteWithABitFlipped, false, false},
      {"every truncation", EveryTruncation, true, false},
      {"trailer fields at extremes", TrailerFieldsAtExtremes, false, true},
      {"offsets at extremes", OffsetsAtExtremes, false, false},
      {"object lengths at extremes", ObjectLengthsAtExtremes, false, true},
  };
  for (const Seed& seed : Seeds()) {
    ASSERT_FALSE(seed.archive.empty()) << seed.name;
    for (const auto& mutator : mutators) {
      if (seed.large && !mutator.for_large) continue;
      SCOPED_TRACE(seed.name + ", " + mutator.name);
      const std::vector<std::string> inputs = mutator.mutate(seed.archive);
      ASSERT_FALSE(inputs.empty());
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectHeld(inputs[i], mutator.through_frames);
        if (HasFailure()) return;
      }
    }
  }
}

// The packet's own length field at extremes, before a real message: a
// length over the cap closes the connection; anything else is cut into
// events without reading past what came.
TEST(ArchiveFuzz, PacketLengthsAtExtremes) {
  std::string error;
  std::optional<std::string> packet = EncodePacket(RealPayloads()[0].second, 5, kMaxBodyBytes, &error);
  ASSERT_TRUE(packet) << error;
  const std::uint32_t body = static_cast<std::uint32_t>(packet->size() - 4);
  const std::uint32_t lengths[] = {0, 1, 3, 4, 5, body - 1, body, body + 1, kMaxBodyBytes, kMaxBodyBytes + 1,
                                   0x7fffffff, 0xffffffff};
  for (std::uint32_t length : lengths) {
    SCOPED_TRACE(length);
    std::string mutated = *packet;
    for (int i = 0; i < 4; ++i) mutated[i] = static_cast<char>(length >> (8 * i));
    FrameReader reader(kMaxBodyBytes);
    reader.Feed(mutated);
    std::vector<FrameEvent> events;
    while (auto event = reader.Next()) events.push_back(std::move(*event));
    if (length > kMaxBodyBytes) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].kind, FrameEvent::Kind::kOversize);
      reader.Feed(*packet);
      EXPECT_FALSE(reader.Next()) << "nothing is read after an oversize length";
      continue;
    }
    for (const FrameEvent& event : events) {
      if (event.kind == FrameEvent::Kind::kOversize) {
        EXPECT_EQ(&event, &events.back()) << "nothing after an oversize length";
      }
      if (event.kind == FrameEvent::Kind::kDropped || (event.kind == FrameEvent::Kind::kMessage && !event.payload)) {
        EXPECT_FALSE(event.problem.empty());
      }
    }
    if (length == body) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_TRUE(events[0].payload) << events[0].problem;
    }
  }
}

// Random bytes, alone and behind a binary list's header, and real archives
// with a few random bytes changed, from a fixed seed (the same inputs every
// run).
TEST(ArchiveFuzz, RandomBytesAreRefusedCleanly) {
  std::size_t rounds = 3000;
  if (const char* more = std::getenv("CIRRAIPC_FUZZ_ROUNDS")) rounds = std::strtoull(more, nullptr, 10);
  std::vector<std::string> archives;
  for (const Seed& seed : Seeds()) archives.push_back(seed.archive);
  std::mt19937_64 random(20261214);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> size(0, 600);
  std::uniform_int_distribution<std::size_t> changes(1, 8);
  for (std::size_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    std::string bytes(size(random), '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    ExpectHeld(bytes, true);
    ExpectHeld("bplist00" + bytes, false);
    std::string changed = archives[round % archives.size()];
    for (std::size_t n = changes(random); n > 0; --n) changed[random() % changed.size()] = static_cast<char>(byte(random));
    ExpectHeld(changed, false);
    if (HasFailure()) return;
  }
}

// Every input the libFuzzer target kept (its corpus, seeded with the real
// payloads and the shapes above, and any input that once failed) holds the
// contract.
TEST(ArchiveFuzz, KeptInputsHoldTheContract) {
  std::size_t replayed = 0;
  for (const char* folder : {"corpus", "found"}) {
    std::filesystem::path dir = std::filesystem::path(CIRRAIPC_FUZZ_DIR) / folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(cirraipc_fuzz::CheckArchiveBytes(test_support::ReadFile(entry.path().string()), cirraipc_fuzz::Reach::kEngine),
                "");
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace cirraipc_test
