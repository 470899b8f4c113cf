#include "json_utils.h"

#include <memory>

namespace common {

bool JsonCppParse(const std::string& text, Json::Value* value, std::string* error) {
  if (value == nullptr) return false;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool ok = reader->parse(text.data(), text.data() + text.size(), value, &errors);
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
