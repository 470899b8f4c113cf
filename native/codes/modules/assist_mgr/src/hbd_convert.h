#pragma once

// The HBD settings document: the JSON object that the web profile service
// keeps for game 1, one member per section ("APKSetting" ... "SnapShotSetting"),
// each section's keys named exactly like the fields of its nested message.
//
// Reading is lenient, because the document may have been written by other
// clients: a section that is missing or not an object is skipped; a scalar
// key that does not hold a whole number (or, for text fields, a string)
// reads as 0, false or ""; a list is taken only when the count beside it is
// above 0, and then whole. Writing is complete: every section and key, bools
// as 1 or 0, empty lists as null, "Ranking" always on.

#include <json/json.h>

#include <string>

#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules::assist {

// Fills `info` from the document text. False, with `info` untouched, when the
// text is empty, is not JSON or does not hold a JSON object. On success `info`
// holds exactly the sections that the document has as objects; "Ranking" is
// never read.
bool ReadHbdDocument(const std::string& text, orbion_data::ob_ui::HBDAssistInfo* info);

// The same from a parsed document; false when it is not an object.
bool HbdFromJson(const Json::Value& document, orbion_data::ob_ui::HBDAssistInfo* info);

// The document for a store: every section and key, whether or not `info`
// holds the nested message.
Json::Value HbdToJson(const orbion_data::ob_ui::HBDAssistInfo& info);

// HbdToJson as compact text, members in ascending byte order of keys.
std::string WriteHbdDocument(const orbion_data::ob_ui::HBDAssistInfo& info);

}  // namespace orbion_mac::modules::assist
