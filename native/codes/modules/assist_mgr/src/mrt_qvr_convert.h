#pragma once

// The stored forms of two titles' assistant settings:
// - MRT (game 2): a JSON object of 19 booleans keyed by the field names of
//   MRTAssistInfo;
// - QVR (game 26): a 38-byte record, 4 header bytes and then field N of
//   QVRAssistInfo in byte N + 3 (bools as 1 or 0, field 17 as one unsigned
//   byte).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/json.h>

#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules::assist {

// Fills all 19 fields of `info` from the document text: a field is on only
// when its key holds the JSON value true (1, "true" and a missing key read as
// off); other members are ignored. False, with `info` untouched, when the
// text is empty, is not JSON or does not hold a JSON object.
bool ReadMrtDocument(const std::string& text, orbion_data::ob_ui::MRTAssistInfo* info);

// All 19 members, off ones included, each a JSON boolean.
Json::Value MrtToJson(const orbion_data::ob_ui::MRTAssistInfo& info);

// MrtToJson as compact text, members in ascending byte order of keys.
std::string WriteMrtDocument(const orbion_data::ob_ui::MRTAssistInfo& info);

inline constexpr std::size_t kQvrRecordSize = 38;
using QvrRecord = std::array<std::uint8_t, kQvrRecordSize>;

// The record for a store: header 01 00 EF FE, then the fields; field 17 keeps
// only its lowest 8 bits (300 is stored as 44, -1 as 255).
QvrRecord WriteQvrRecord(const orbion_data::ob_ui::QVRAssistInfo& info);

// Fills `info` from a record of 1 to 38 bytes. A record shorter than 38 bytes
// is laid over the default record, so the fields it does not reach take their
// defaults (some of them on). A bool field takes the lowest bit of its byte;
// the header is not checked. False, with `info` untouched, for no data, an
// empty record or one longer than 38 bytes.
//
// A record that comes back shorter than it was written gets defaults in
// place of the settings it lost, so the stored text must be decoded without
// dropping zero bytes at its end: trimmed zeros are switches that were off.
bool ReadQvrRecord(const std::uint8_t* data, std::size_t length, orbion_data::ob_ui::QVRAssistInfo* info);

}  // namespace orbion_mac::modules::assist
