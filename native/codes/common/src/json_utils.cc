#include "json_utils.h"

#include <memory>

namespace common {

bool JsonCppParse(const std::string& text, Json::Value* value, std::string* error) {
  if (value == nullptr) return false;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool ok = false;
  // jsoncpp throws instead of failing when nesting runs past its depth
  // limit; outside text (a web reply, a stored document) must not be able
  // to end the process that way, so such a text is simply not JSON here.
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), value, &errors);
  } catch (const Json::Exception& e) {
    errors = e.what();
  }
  if (error != nullptr) *error = errors;
  return ok;
}

std::string JsonCppStringfy(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace common
