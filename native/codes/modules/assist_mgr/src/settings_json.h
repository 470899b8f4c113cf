#pragma once

// JSON text of the stored settings documents, read and written with the
// same settings as the runtime's JSON helpers (comments not collected on
// reading; compact text with members in ascending byte order of their keys
// on writing), so that a document looks the same whichever side wrote it.

#include <json/json.h>

#include <string>

namespace orbion_mac::modules::assist {

// False when the text is not JSON.
bool ParseSettingsJson(const std::string& text, Json::Value* value);

std::string CompactSettingsJson(const Json::Value& value);

}  // namespace orbion_mac::modules::assist
