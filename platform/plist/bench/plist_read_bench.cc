// Reading property lists of the shapes that once crashed, exhausted or
// stalled the reader of files, and writing dictionaries of many keys that
// share one hash.
//
// BM_Read: plist::Read of the list's bytes (as ReadFile reads them once it
// has the file's bytes), once per iteration, with the input's size,
// whether a value came, and the heap's peak during the read (every
// allocation of the program counted, a library's included: heap_peak.h;
// the input itself is not) as counters.
// BM_ReadLongToken, BM_ReadAttributes: the same for lists that are nearly
// all one token, or elements of many attributes.
// BM_ReadFile: plist::ReadFile of a file holding such a list, the file's
// bytes (read whole first) counted in the peak; BM_ReadSuiteFile: the
// same under a settings suite's bound of 4 MiB.
// BM_Write: plist::Write of a dictionary of such keys, in each format;
// BM_WriteEscaped: of a text far longer escaped than it is.
//
// Only the public API is used, so this file builds against an earlier
// reader too: before_after.sh runs it against the one of a given commit
// and against this tree's, each shape in a process of its own (a shape
// that crashes the reader then ends only its own run).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive_shapes.h"
#include "heap_peak.h"
#include "plist_io.h"

namespace {

using orbion_platform::plist::Format;
using orbion_platform::plist::Value;
namespace shapes = plist_shapes;

using ShapeMaker = std::string (*)();

// Made once, outside the measured reads.
const std::string& ShapeOf(ShapeMaker make) {
  static std::map<ShapeMaker, std::string> made;
  auto it = made.find(make);
  if (it == made.end()) it = made.emplace(make, make()).first;
  return it->second;
}

// Reads with `read` in each iteration: the heap's peak, whether the last
// read took the list, and why not.
template <typename ReadFn>
void MeasureReads(benchmark::State& state, std::size_t bytes, ReadFn read) {
  std::size_t peak = 0;
  bool read_ok = false;
  std::string error;
  for (auto _ : state) {
    error.clear();
    heap_peak::Reset();
    std::optional<Value> value = read(&error);
    read_ok = value.has_value();
    benchmark::DoNotOptimize(value);
    value.reset();
    peak = std::max(peak, heap_peak::PeakSinceReset());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["read"] = read_ok ? 1 : 0;
  state.SetLabel(read_ok ? "read" : "refused: " + error.substr(0, 70));
}

void BM_Read(benchmark::State& state, ShapeMaker make) {
  const std::string& bytes = ShapeOf(make);
  MeasureReads(state, bytes.size(), [&](std::string* error) { return orbion_platform::plist::Read(bytes, error); });
}

// The files.
std::string EmptyInstruction3MB() { return shapes::EmptyInstructionNesting(200000); }
std::string CollidingKeys20k() { return shapes::CollidingKeysXml(20000); }
std::string CollidingKeys40k() { return shapes::CollidingKeysXml(40000); }
std::string CollidingKeys80k() { return shapes::CollidingKeysXml(80000); }
std::string OrdinaryKeys20k() { return shapes::OrdinaryKeysXml(20000); }
std::string OrdinaryKeys40k() { return shapes::OrdinaryKeysXml(40000); }
std::string OrdinaryKeys80k() { return shapes::OrdinaryKeysXml(80000); }
// 9,000,000 empty comments: 60 MiB, within the 64 MiB a list may take.
std::string EmptyComments60MiB() { return shapes::CommentsInString(9000000); }
std::string QuotedAttributes200k() { return shapes::QuotedAttributeNesting(200000); }
std::string DeepArrays200k() {
  std::string xml = "<plist>";
  for (int i = 0; i < 200000; ++i) xml += "<array>";
  for (int i = 0; i < 200000; ++i) xml += "</array>";
  return xml + "</plist>";
}
std::string Dictionary500k() {
  std::string xml = "<plist><dict>";
  for (int i = 0; i < 500000; ++i) xml += "<key>k" + std::to_string(i) + "</key><true/>";
  return xml + "</dict></plist>";
}
std::string Array500k() {
  std::string xml = "<plist><array>";
  for (int i = 0; i < 500000; ++i) xml += "<integer>" + std::to_string(i) + "</integer>";
  return xml + "</array></plist>";
}
// The most values the bounds allow, each the shortest element there is:
// 2^20 - 1 <true/> in one array (7.3 MB).
std::string Trues2To20() {
  std::string xml = "<plist><array>";
  for (std::size_t i = 0; i + 1 < (std::size_t{1} << 20); ++i) xml += "<true/>";
  return xml + "</array></plist>";
}
// A settings suite's 4 MiB of the smallest values: <true/> (599,178 of
// them), and in a binary list `true` objects, each its own (524,281: a
// byte, a reference of three and an offset of four each).
constexpr std::size_t kSuiteBytes = 4u << 20;
std::string Trues4MiB() {
  const std::string head = "<plist><array>", tail = "</array></plist>";
  std::string xml = head;
  for (std::size_t i = 0; i < (kSuiteBytes - head.size() - tail.size()) / 7; ++i) xml += "<true/>";
  return xml + tail;
}
std::string BinaryTrues4MiB() {
  const std::size_t values = (kSuiteBytes - 54) / 8;
  std::string top = shapes::Marker(0xA, values);
  for (std::size_t i = 1; i <= values; ++i) top += shapes::BigEndian(i, 3);
  std::vector<std::string> objects(values + 1, "\x09");
  objects[0] = std::move(top);
  return shapes::RawBinaryList(objects, 3);
}
// One text of 2 MiB named from 32 places: 64 MiB of text from 2 MiB.
std::string BinarySharedText2MiB() {
  const std::size_t places = 32, text = (2u << 20) - 64;
  std::string top = shapes::Marker(0xA, places);
  for (std::size_t i = 0; i < places; ++i) top += shapes::BigEndian(1, 1);
  return shapes::RawBinaryList({top, shapes::Marker(0x5, text) + std::string(text, 's')}, 1);
}
std::string BinaryDeclaredObjects16MiB() { return shapes::DeclaredObjects(16u << 20); }
std::string BinaryDoubling40() { return shapes::DoublingArrays(40); }
// 2^20 - 1 values: the largest tree the bounds allow, from 178 bytes.
std::string BinaryDoubling19() { return shapes::DoublingArrays(19); }
std::string BinaryDistinctChains() { return shapes::DistinctChains(4096, 255); }
std::string BinarySameKey262k() { return shapes::SameKeyDictionary(262144, 262144); }

#define FILE_SHAPE(name) BENCHMARK_CAPTURE(BM_Read, name, &name)->Iterations(1)->Unit(benchmark::kMillisecond)
FILE_SHAPE(EmptyInstruction3MB);
FILE_SHAPE(CollidingKeys20k);
FILE_SHAPE(CollidingKeys40k);
FILE_SHAPE(CollidingKeys80k);
FILE_SHAPE(OrdinaryKeys20k);
FILE_SHAPE(OrdinaryKeys40k);
FILE_SHAPE(OrdinaryKeys80k);
FILE_SHAPE(EmptyComments60MiB);
FILE_SHAPE(QuotedAttributes200k);
FILE_SHAPE(DeepArrays200k);
FILE_SHAPE(Dictionary500k);
FILE_SHAPE(Array500k);
FILE_SHAPE(Trues2To20);
FILE_SHAPE(BinaryDeclaredObjects16MiB);
FILE_SHAPE(BinaryDoubling40);
FILE_SHAPE(BinaryDoubling19);
FILE_SHAPE(BinaryDistinctChains);
FILE_SHAPE(BinarySameKey262k);

// One long token of each kind, of 16 and 60 MiB (a list may take 64).
void BM_ReadLongToken(benchmark::State& state, shapes::LongToken kind) {
  const std::string bytes = shapes::XmlWithLongToken(kind, static_cast<std::size_t>(state.range(0)) << 20);
  MeasureReads(state, bytes.size(), [&](std::string* error) { return orbion_platform::plist::Read(bytes, error); });
}
#define LONG_TOKEN(kind)                                                                         \
  BENCHMARK_CAPTURE(BM_ReadLongToken, kind, shapes::LongToken::k##kind)->Arg(16)->Arg(60)->Iterations(1) \
      ->Unit(benchmark::kMillisecond)
LONG_TOKEN(Comment);
LONG_TOKEN(AttributeValue);
LONG_TOKEN(ElementName);
LONG_TOKEN(Instruction);
LONG_TOKEN(DoctypeLiteral);
LONG_TOKEN(Text);
LONG_TOKEN(Cdata);
LONG_TOKEN(SpaceInTag);
LONG_TOKEN(SpaceAround);

// Elements of many attributes, their names all distinct: one element of
// 2,000,000 (17 MB) and of 6,000,000 (54 MB), 1,000,000 elements of one
// each (16 MB), and 131,072 elements of 16 each (16 MB).
void BM_ReadAttributes(benchmark::State& state) {
  const std::string bytes = shapes::XmlWithManyAttributes(static_cast<std::size_t>(state.range(0)),
                                                          static_cast<std::size_t>(state.range(1)));
  MeasureReads(state, bytes.size(), [&](std::string* error) { return orbion_platform::plist::Read(bytes, error); });
}
BENCHMARK(BM_ReadAttributes)
    ->Args({1, 2000000})->Args({1, 6000000})->Args({1000000, 1})->Args({131072, 16})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void ReadFileUnder(benchmark::State& state, ShapeMaker make, std::size_t max_bytes) {
  const std::string& bytes = ShapeOf(make);
  char path[] = "/tmp/plist_read_bench.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    state.SkipWithError("cannot write the file");
    return;
  }
  close(fd);
  MeasureReads(state, bytes.size(),
               [&](std::string* error) { return orbion_platform::plist::ReadFile(path, error, max_bytes); });
  unlink(path);
}
void BM_ReadFile(benchmark::State& state, ShapeMaker make) {
  ReadFileUnder(state, make, orbion_platform::plist::kMaxDocumentBytes);
}
BENCHMARK_CAPTURE(BM_ReadFile, EmptyComments60MiB, &EmptyComments60MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFile, CollidingKeys80k, &CollidingKeys80k)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_ReadSuiteFile(benchmark::State& state, ShapeMaker make) { ReadFileUnder(state, make, kSuiteBytes); }
BENCHMARK_CAPTURE(BM_ReadSuiteFile, Trues4MiB, &Trues4MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadSuiteFile, BinaryTrues4MiB, &BinaryTrues4MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadSuiteFile, BinarySharedText2MiB, &BinarySharedText2MiB)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A dictionary of `keys` keys of 20 blocks, each with `true` (what user
// defaults write back whole after every change).
const Value& CollidingDictionary(std::size_t keys) {
  static std::map<std::size_t, Value> made;
  auto it = made.find(keys);
  if (it == made.end()) {
    Value::Dictionary dict;
    for (std::size_t i = 0; i < keys; ++i) dict.emplace(shapes::CollidingKey(i, 20), true);
    it = made.emplace(keys, Value(std::move(dict))).first;
  }
  return it->second;
}

void BM_Write(benchmark::State& state, Format format) {
  const Value& value = CollidingDictionary(static_cast<std::size_t>(state.range(0)));
  std::size_t peak = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    heap_peak::Reset();
    std::optional<std::string> list = orbion_platform::plist::Write(value, format);
    if (!list) state.SkipWithError("not written");
    bytes = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
    list.reset();
    peak = std::max(peak, heap_peak::PeakSinceReset());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}
// An XML list of one string of 64 MiB less 100 bytes of '&', which takes
// five times its length escaped: refused, having made how much of it.
void BM_WriteEscaped(benchmark::State& state) {
  const Value text(std::string((64u << 20) - 100, '&'));
  std::size_t peak = 0;
  bool written = false;
  for (auto _ : state) {
    heap_peak::Reset();
    std::optional<std::string> list = orbion_platform::plist::Write(text, Format::kXml);
    written = list.has_value();
    benchmark::DoNotOptimize(list);
    list.reset();
    peak = std::max(peak, heap_peak::PeakSinceReset());
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.SetLabel(written ? "written" : "refused");
}
BENCHMARK(BM_WriteEscaped)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Write, CollidingKeysBinary, Format::kBinary)
    ->Arg(20000)->Arg(40000)->Arg(80000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, CollidingKeysXml, Format::kXml)
    ->Arg(20000)->Arg(40000)->Arg(80000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
