// Reading a command-link message that carries an array of 100,000 items
// (its keyed archive, about 1 MiB):
//   after:   plist::Read;
//   decode:  the whole keyed-archive decoding as the link does it.
// (The "before" reader of this comparison was libplist's, which the
// property-list reader no longer uses; its figures stay in the README.)
// 1,000 and 10,000 items show how each grows.
//
// Then hostile shapes, each read once per iteration as the link reads a
// message body (BM_LinkBody: the keyed-archive decoder; BM_LinkPacket: the
// frame reader and the decoder, the packet in the pieces a connection
// reads) and as a file is read (BM_FileBody: plist::Read), with the
// input's size, whether a value came, and the heap's peak during the read
// (every allocation counted, libplist's included: heap_peak.h) as
// counters. Shapes of 16 MiB stand for the largest message the link takes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_shapes.h"
#include "cirraipc.h"
#include "frame_codec.h"
#include "heap_peak.h"
#include "keyed_archive.h"
#include "plist_io.h"

namespace {

using orbion_platform::plist::Uid;
using orbion_platform::plist::Value;

const std::string& ArchiveOf(std::size_t items) {
  static std::string archives[3];
  const std::size_t slot = items == 1000 ? 0 : items == 10000 ? 1 : 2;
  if (archives[slot].empty()) archives[slot] = plist_shapes::LongArrayArchive(items);
  return archives[slot];
}

void BM_AfterRead(benchmark::State& state) {
  const std::string& archive = ArchiveOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string error;
    auto value = orbion_platform::plist::Read(archive, &error);
    if (!value) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetLabel(std::to_string(archive.size()) + " bytes");
}
BENCHMARK(BM_AfterRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AfterDecodeKeyedArchive(benchmark::State& state) {
  const std::string& archive = ArchiveOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string error;
    auto value = orbion_platform::plist::DecodeKeyedArchive(archive, &error);
    if (!value || value->AsArray()->size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError(error.c_str());
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_AfterDecodeKeyedArchive)->Arg(100000)->Unit(benchmark::kMillisecond);

// One read of `body` per iteration; its size, whether it was read and the
// heap's peak as counters, the reason of a refusal as the label.
template <typename ReadFn>
void ReadShape(benchmark::State& state, const std::string& body, ReadFn read) {
  std::size_t peak = 0;
  bool read_ok = false;
  std::string error;
  for (auto _ : state) {
    error.clear();
    heap_peak::Reset();
    auto value = read(body, &error);
    read_ok = value.has_value();
    benchmark::DoNotOptimize(value);
    value.reset();
    peak = std::max(peak, heap_peak::PeakSinceReset());
  }
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["read"] = read_ok ? 1 : 0;
  state.SetLabel(read_ok ? "read" : "refused: " + error.substr(0, 60));
}

// Made once, outside the measured reads.
using ShapeMaker = std::string (*)();
const std::string& ShapeOf(ShapeMaker make) {
  static std::map<ShapeMaker, std::string> made;
  auto it = made.find(make);
  if (it == made.end()) it = made.emplace(make, make()).first;
  return it->second;
}

void BM_LinkBody(benchmark::State& state, ShapeMaker make) {
  ReadShape(state, ShapeOf(make), [](const std::string& body, std::string* error) {
    return orbion_platform::plist::DecodeKeyedArchive(body, error);
  });
}

// The whole receiving side: the packet fed to the link's frame reader in
// the 64 KiB pieces its connection reads, then decoded.
void BM_LinkPacket(benchmark::State& state, ShapeMaker make) {
  const std::string& body = ShapeOf(make);
  std::string packet(8, '\0');
  const auto length = static_cast<std::uint32_t>(body.size() + 4);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<char>(length >> (8 * i));
  packet += body;
  ReadShape(state, packet, [](const std::string& bytes, std::string* error) {
    orbion_platform::cirraipc::internal::FrameReader reader(orbion_platform::cirraipc::kMaxBodyBytes);
    std::optional<Value> payload;
    for (std::size_t at = 0; at < bytes.size(); at += 64 * 1024) {
      for (auto& event : reader.Feed(std::string_view(bytes).substr(at, 64 * 1024))) {
        payload = std::move(event.payload);
        *error = event.problem;
      }
    }
    return payload;
  });
}

void BM_FileBody(benchmark::State& state, ShapeMaker make) {
  ReadShape(state, ShapeOf(make), [](const std::string& body, std::string* error) {
    return orbion_platform::plist::Read(body, error);
  });
}

constexpr std::size_t kFrame = 16u << 20;

namespace shapes = plist_shapes;

std::string XmlQuotedAttributes() { return shapes::QuotedAttributeNesting(200000); }
std::string SameKeyDictionary() { return shapes::SameKeyDictionary(262144, 262144); }
std::string ClassChain() { return shapes::LongClassChainArchive(40000, 40000); }
std::string DeclaredObjects16MiB() { return shapes::DeclaredObjects(kFrame - 4); }
// The largest arrays and dictionaries the decoder takes, and the first
// that pass its bounds.
std::string LongArray500k() { return shapes::LongArrayArchive(500000); }
std::string LongArray16MiB() { return shapes::LongArrayArchive(1600000); }
std::string WideDictionary250k() { return shapes::WideDictionaryArchive(250000); }
// 16 MiB of data, referenced four times: 64 MiB once decoded.
std::string SharedData16MiB() { return shapes::SharedDataArchive(kFrame - 4096, 4); }
// 16 MiB of data referenced twice, and 63 bytes of text referenced from
// half a million places: the most the decoder's bounds let a message hold.
std::string SharedData16MiBTwice() { return shapes::SharedDataArchive(kFrame - 4096, 2); }
std::string SharedText512k() {
  Value::Array objects{"$null",
                       Value::Dictionary{{"NS.objects", Value::Array(524000, Value(Uid{2}))}, {"$class", Uid{3}}},
                       std::string(63, 't'),
                       Value::Dictionary{{"$classname", "NSArray"}, {"$classes", Value::Array{"NSArray", "NSObject"}}}};
  return shapes::BinaryOf(shapes::ArchiveTree(std::move(objects)));
}
// One `true` referenced from a million places: a million values in 1 MiB.
std::string SharedTrueMillion() {
  const std::size_t refs = (1u << 20) - 8;
  return shapes::RawBinaryList({shapes::Marker(0xA, refs) + std::string(refs, '\x01'), "\x09"}, 1);
}
// 16 MiB of UTF-16 text, 24 MiB once UTF-8.
std::string Utf16Text16MiB() {
  std::string text;
  for (std::size_t i = 0; i < (kFrame - 4096) / 2; ++i) text += "\u4e2d";
  return orbion_platform::plist::EncodeKeyedArchive(Value(text)).value_or("");
}
// 480,000 archived arrays, each its own object: what the
// measure notes before decoding is at its largest.
std::string DistinctObjects480k() {
  const std::uint64_t count = 480000;
  Value::Array refs;
  Value::Array objects{"$null", Value(), Value::Dictionary{{"$classname", "NSArray"},
                                                           {"$classes", Value::Array{"NSArray", "NSObject"}}}};
  for (std::uint64_t i = 0; i < count; ++i) {
    refs.emplace_back(Uid{objects.size()});
    objects.push_back(Value::Dictionary{{"NS.objects", Value::Array{}}, {"$class", Uid{2}}});
  }
  objects[1] = Value::Dictionary{{"NS.objects", std::move(refs)}, {"$class", Uid{2}}};
  return shapes::BinaryOf(shapes::ArchiveTree(std::move(objects)));
}
// A plain dictionary of half a million keys (3-byte references).
std::string BinaryDictionary500k() {
  const std::size_t entries = 500000;
  std::vector<std::string> objects{shapes::Marker(0xD, entries), "\x09"};
  for (std::size_t i = 0; i < entries; ++i) objects[0] += shapes::BigEndian(2 + i, 3);
  for (std::size_t i = 0; i < entries; ++i) objects[0] += shapes::BigEndian(1, 3);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string key = "k" + std::to_string(i);
    objects.push_back(shapes::Marker(0x5, key.size()) + key);
  }
  return shapes::RawBinaryList(objects, 3);
}
// Arrays 120 deep, each referring twice to the next: 2^120 values.
std::string DoublingChain() {
  Value::Array objects{"$null"};
  for (std::uint64_t i = 1; i <= 120; ++i) {
    objects.push_back(Value::Dictionary{{"NS.objects", Value::Array{Uid{i + 1}, Uid{i + 1}}}, {"$class", Uid{122}}});
  }
  objects.push_back(true);
  objects.push_back(Value::Dictionary{{"$classname", "NSArray"}, {"$classes", Value::Array{"NSArray", "NSObject"}}});
  return shapes::BinaryOf(shapes::ArchiveTree(std::move(objects)));
}
// A plain list of arrays 40 deep, each referring twice to the next.
std::string RawDoubling() {
  std::vector<std::string> objects;
  for (std::uint8_t i = 1; i <= 40; ++i) objects.push_back(shapes::Marker(0xA, 2) + std::string(2, static_cast<char>(i)));
  objects.push_back(shapes::Marker(0xA, 0));
  return shapes::RawBinaryList(objects, 1);
}
std::string XmlMillionTrue() {
  std::string xml = "<plist><array>";
  for (std::size_t i = 0; i < 1000000; ++i) xml += "<true/>";
  return xml + "</array></plist>";
}
std::string XmlDictionary500k() {
  std::string xml = "<plist><dict>";
  for (std::size_t i = 0; i < 500000; ++i) xml += "<key>k" + std::to_string(i) + "</key><true/>";
  return xml + "</dict></plist>";
}
// 16 MiB of comment, elements named in it, around an empty array.
std::string XmlLongComment() {
  std::string comment;
  while (comment.size() < kFrame) comment += "<array> text ";
  return "<plist><!--" + comment + "--><array/></plist>";
}

#define LINK_SHAPE(name) \
  BENCHMARK_CAPTURE(BM_LinkBody, name, &name)->Iterations(1)->Unit(benchmark::kMillisecond)
#define PACKET_SHAPE(name) \
  BENCHMARK_CAPTURE(BM_LinkPacket, name, &name)->Iterations(1)->Unit(benchmark::kMillisecond)
#define FILE_SHAPE(name) \
  BENCHMARK_CAPTURE(BM_FileBody, name, &name)->Iterations(1)->Unit(benchmark::kMillisecond)
LINK_SHAPE(XmlQuotedAttributes);
LINK_SHAPE(SameKeyDictionary);
LINK_SHAPE(ClassChain);
LINK_SHAPE(DeclaredObjects16MiB);
LINK_SHAPE(LongArray500k);
LINK_SHAPE(LongArray16MiB);
LINK_SHAPE(WideDictionary250k);
LINK_SHAPE(SharedData16MiB);
LINK_SHAPE(SharedData16MiBTwice);
LINK_SHAPE(SharedText512k);
LINK_SHAPE(SharedTrueMillion);
LINK_SHAPE(Utf16Text16MiB);
LINK_SHAPE(DoublingChain);
LINK_SHAPE(DistinctObjects480k);
PACKET_SHAPE(DeclaredObjects16MiB);
PACKET_SHAPE(SharedData16MiBTwice);
PACKET_SHAPE(DistinctObjects480k);
FILE_SHAPE(XmlQuotedAttributes);
FILE_SHAPE(XmlMillionTrue);
FILE_SHAPE(XmlDictionary500k);
FILE_SHAPE(XmlLongComment);
FILE_SHAPE(SameKeyDictionary);
FILE_SHAPE(DeclaredObjects16MiB);
FILE_SHAPE(BinaryDictionary500k);
FILE_SHAPE(LongArray500k);
FILE_SHAPE(RawDoubling);

}  // namespace

BENCHMARK_MAIN();
