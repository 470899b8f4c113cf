// Reading command-link messages of hostile shapes, each once per
// iteration as the link reads a message body (BM_LinkBody: the
// keyed-archive decoder) and as a packet (BM_LinkPacket: the frame reader,
// fed the 64 KiB pieces a connection reads, and the decoder), with the
// input's size, whether a value came, the time per MiB and the heap's peak
// during the read (every allocation counted: heap_peak.h) as counters.
// Shapes of 16 MiB stand for the largest message the link takes. Written
// for the frame reader before and after it gave one packet at a time (the
// same file measures both).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

namespace {

using orbion_platform::plist::Uid;
using orbion_platform::plist::Value;

// One read of `body` per iteration; its size, whether it was read, the
// time per MiB and the heap's peak as counters, the reason of a refusal as
// the label.
template <typename ReadFn>
void ReadShape(benchmark::State& state, const std::string& body, ReadFn read) {
  std::size_t peak = 0;
  bool read_ok = false;
  std::string error;
  double seconds = 0;
  for (auto _ : state) {
    error.clear();
    heap_peak::Reset();
    const auto started = std::chrono::steady_clock::now();
    auto value = read(body, &error);
    read_ok = value.has_value();
    benchmark::DoNotOptimize(value);
    value.reset();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    peak = std::max(peak, heap_peak::PeakSinceReset());
  }
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["read"] = read_ok ? 1 : 0;
  // Milliseconds per MiB read, its tree freed included.
  state.counters["ms_per_MiB"] =
      seconds * 1000 / static_cast<double>(state.iterations()) / (static_cast<double>(body.size()) / (1 << 20));
  state.SetLabel(read_ok ? "read" : "refused: " + error.substr(0, 70));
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

// Feeds `piece` to the frame reader and hands each event it makes to
// `on_event`: the reader gives them one at a time once asked (or, as it
// once did, all of a piece in one list).
template <typename Reader, typename OnEvent>
void FeedPiece(Reader& reader, std::string_view piece, OnEvent on_event) {
  if constexpr (requires { reader.Next(); }) {
    reader.Feed(piece);
    while (auto event = reader.Next()) on_event(*event);
  } else {
    for (auto& event : reader.Feed(piece)) on_event(event);
  }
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
      FeedPiece(reader, std::string_view(bytes).substr(at, 64 * 1024), [&](auto& event) {
        payload = std::move(event.payload);
        *error = event.problem;
      });
    }
    return payload;
  });
}

constexpr std::size_t kFrame = 16u << 20;

namespace shapes = plist_shapes;

std::string XmlQuotedAttributes() { return shapes::QuotedAttributeNesting(200000); }
std::string SameKeyDictionary() { return shapes::SameKeyDictionary(262144, 262144); }
std::string ClassChain() { return shapes::LongClassChainArchive(40000, 40000); }
std::string DeclaredObjects16MiB() { return shapes::DeclaredObjects(kFrame - 4); }
// Large arrays and dictionaries the decoder takes.
std::string LongArray100k() { return shapes::LongArrayArchive(100000); }
std::string LongArray500k() { return shapes::LongArrayArchive(500000); }
std::string WideDictionary250k() { return shapes::WideDictionaryArchive(250000); }
// 16 MiB of data, referenced four times: 64 MiB once decoded.
std::string SharedData16MiB() { return shapes::SharedDataArchive(kFrame - 4096, 4); }
// 16 MiB of data referenced twice, and 63 bytes of text referenced from
// half a million places: the most the decoder's absolute bounds let a
// message hold.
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
// Arrays 120 deep, each referring twice to the next: 2^120 values; and 18
// deep down to a text of 100 bytes, which passes the absolute bounds
// (2^19 values, 26 MB of text: 56 MiB of tree from 645 bytes).
std::string DoublingChain() { return shapes::DoublingArchive(120, 1); }
std::string Doubling18() { return shapes::DoublingArchive(18, 100); }
// 2^19 values whose objects name, in turn, two class entries 16 objects
// apart: two shared objects (1.5 MB), or each its own (16 MiB).
std::string ClassesMissShared() { return shapes::AlternatingClassesArchive((1u << 19) - 1, false); }
std::string ClassesMissDistinct() { return shapes::AlternatingClassesArchive((1u << 19) - 1, true); }

#define LINK_SHAPE(name) \
  BENCHMARK_CAPTURE(BM_LinkBody, name, &name)->Iterations(1)->Unit(benchmark::kMillisecond)
#define PACKET_SHAPE(name) \
  BENCHMARK_CAPTURE(BM_LinkPacket, name, &name)->Iterations(1)->Unit(benchmark::kMillisecond)
LINK_SHAPE(XmlQuotedAttributes);
LINK_SHAPE(SameKeyDictionary);
LINK_SHAPE(ClassChain);
LINK_SHAPE(DeclaredObjects16MiB);
LINK_SHAPE(LongArray100k);
LINK_SHAPE(LongArray500k);
LINK_SHAPE(WideDictionary250k);
LINK_SHAPE(SharedData16MiB);
LINK_SHAPE(SharedData16MiBTwice);
LINK_SHAPE(SharedText512k);
LINK_SHAPE(SharedTrueMillion);
LINK_SHAPE(Utf16Text16MiB);
LINK_SHAPE(DoublingChain);
LINK_SHAPE(Doubling18);
LINK_SHAPE(DistinctObjects480k);
LINK_SHAPE(ClassesMissShared);
LINK_SHAPE(ClassesMissDistinct);
PACKET_SHAPE(DeclaredObjects16MiB);
PACKET_SHAPE(SharedData16MiBTwice);
PACKET_SHAPE(DistinctObjects480k);
PACKET_SHAPE(ClassesMissDistinct);

}  // namespace

BENCHMARK_MAIN();
