#include "settings_json.h"

#include <memory>

namespace orbion_mac::modules::assist {

bool ParseSettingsJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  // jsoncpp throws rather than fails when nesting runs past its depth
  // limit; a stored document that deep is simply not readable.
  try {
    return reader->parse(text.data(), text.data() + text.size(), value, &error);
  } catch (const Json::Exception&) {
    return false;
  }
}

std::string CompactSettingsJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace orbion_mac::modules::assist
