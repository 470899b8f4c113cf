// Reading a command-link message that carries an array of 100,000 items
// (its keyed archive, about 1 MiB), before and after arrays were read in
// linear time, measured in the same run:
//   before:  libplist's parse, then every array item taken by its index
//            (plist_array_get_item), as our reader once did: libplist finds
//            the n-th item of a list it parsed by walking from the first;
//   after:   plist::Read (the bounds check, libplist's parse, items taken
//            with the array iterator);
//   decode:  the whole keyed-archive decoding as the link does it.
// The "before" reader is kept here only. 1,000 and 10,000 items show how
// each grows.

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "archive_shapes.h"
#include "keyed_archive.h"
#include "plist_io.h"
#include "plist_node.h"

namespace {

using orbion_platform::plist::NodePtr;
using orbion_platform::plist::Uid;
using orbion_platform::plist::Value;

// The old conversion, reduced to what an archive holds.
std::optional<Value> ReadByIndex(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      Value::Dictionary dict;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::unique_ptr<void, void (*)(void*)> owner(it, std::free);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        std::unique_ptr<char, void (*)(void*)> key_owner(key, std::free);
        if (item == nullptr) break;
        auto value = ReadByIndex(item);
        if (!value) return std::nullopt;
        dict.insert_or_assign(key, std::move(*value));
      }
      return Value(std::move(dict));
    }
    case PLIST_ARRAY: {
      Value::Array array;
      const uint32_t size = plist_array_get_size(node);
      array.reserve(size);
      for (uint32_t i = 0; i < size; ++i) {
        auto value = ReadByIndex(plist_array_get_item(node, i));
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      return Value(std::move(array));
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return Value(static_cast<long>(v));
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return Value(std::string(s, length));
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      return Value(Uid{v});
    }
    default:
      return std::nullopt;
  }
}

const std::string& ArchiveOf(std::size_t items) {
  static std::string archives[3];
  const std::size_t slot = items == 1000 ? 0 : items == 10000 ? 1 : 2;
  if (archives[slot].empty()) archives[slot] = cirraipc_shapes::LongArrayArchive(items);
  return archives[slot];
}

void BM_BeforeReadByIndex(benchmark::State& state) {
  const std::string& archive = ArchiveOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    plist_t raw = nullptr;
    plist_from_bin(archive.data(), static_cast<uint32_t>(archive.size()), &raw);
    NodePtr node(raw);
    auto value = ReadByIndex(node.get());
    if (!value) state.SkipWithError("not read");
    benchmark::DoNotOptimize(value);
  }
  state.SetLabel(std::to_string(archive.size()) + " bytes");
}
BENCHMARK(BM_BeforeReadByIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// One pass at the full size: it takes seconds.
BENCHMARK(BM_BeforeReadByIndex)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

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

}  // namespace

BENCHMARK_MAIN();
