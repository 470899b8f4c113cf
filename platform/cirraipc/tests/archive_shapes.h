#pragma once

// Keyed archives of the shapes that once exhausted a receiver, for the
// tests, the fuzzer's seeds and the benchmark.

#include <cstddef>
#include <cstdint>
#include <string>

#include "keyed_archive.h"
#include "plist_io.h"

namespace cirraipc_shapes {

using orbion_platform::plist::Uid;
using orbion_platform::plist::Value;

// An array whose every item is one shared data object of `data_bytes`:
// small on the wire, and a copy of the data for each reference once
// decoded (1 MiB referenced 20,000 times is about 20 GB).
inline std::string SharedDataArchive(std::size_t data_bytes, std::size_t references) {
  Value::Array refs(references, Value(Uid{2}));
  Value::Array objects{
      "$null",
      Value::Dictionary{{"NS.objects", std::move(refs)}, {"$class", Uid{3}}},
      Value::DataOf(std::string(data_bytes, 'd')),
      Value::Dictionary{{"$classname", "NSArray"}, {"$classes", Value::Array{"NSArray", "NSObject"}}},
  };
  Value archive = Value::Dictionary{{"$archiver", "NSKeyedArchiver"},
                                    {"$version", 100000},
                                    {"$top", Value::Dictionary{{"root", Uid{1}}}},
                                    {"$objects", std::move(objects)}};
  return orbion_platform::plist::Write(archive, orbion_platform::plist::Format::kBinary).value_or("");
}

// An array of `items` distinct integers (each its own archived object).
inline std::string LongArrayArchive(std::size_t items) {
  Value::Array array;
  array.reserve(items);
  for (std::size_t i = 0; i < items; ++i) array.emplace_back(static_cast<std::int64_t>(i) * 7919);
  return orbion_platform::plist::EncodeKeyedArchive(Value(std::move(array))).value_or("");
}

}  // namespace cirraipc_shapes
