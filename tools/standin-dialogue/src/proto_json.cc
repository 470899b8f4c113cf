/*
 * Converts between serialized protobuf messages and JSON values for message types known only at
 * run time. The constructor fills one descriptor pool from the schema files and puts a factory on
 * it; ToJson and FromJson look a type up by name there and make a fresh message for each call.
 * Both pass through JSON text, because the protobuf library reads and writes text while the
 * callers hold Json::Value.
 */
#include "proto_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace standin {

namespace pb = google::protobuf;

// The order of the members matters: they are destroyed in reverse, so the factory goes before the
// pool whose descriptors its messages refer to.
struct ProtoJson::State {
  pb::DescriptorPool pool;
  std::unique_ptr<pb::DynamicMessageFactory> factory;
};

namespace {

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace

ProtoJson::ProtoJson() : state_(std::make_unique<State>()) {
  for (const char* name : {"orbion_data_ob_gs.desc", "orbion_data_ob_ui.desc"}) {
    // Appended rather than joined with +: g++ 12 takes the chain of
    // temporaries for an overflow (a false -Warray-bounds).
    std::string path = ORBION_PROTO_DESCRIPTOR_DIR;
    path.append("/").append(name);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    pb::FileDescriptorSet set;
    if (!in || !set.ParseFromString(bytes.str())) throw std::runtime_error("cannot read the schema " + path);
    for (const auto& file : set.file()) {
      // BuildFile gives null when an import is not in the pool yet, so a set must list a file
      // after the files it imports.
      if (state_->pool.BuildFile(file) == nullptr) throw std::runtime_error("bad schema " + path);
    }
  }
  state_->factory = std::make_unique<pb::DynamicMessageFactory>(&state_->pool);
  // The JSON conversions build tables of the protobuf library on first use,
  // inside the library. Each is used once here, on the thread that makes
  // this object and before any dialogue thread exists, so that no two
  // threads build them at once.
  for (const char* type : {"orbion_data.ob_gs.GSOrbionMessage", "orbion_data.ob_ui.OrbionMessage"}) {
    Json::Value json;
    std::string bytes;
    std::string error;
    if (!ToJson(type, "", &json, &error) || !FromJson(type, Json::Value(Json::objectValue), &bytes, &error)) {
      throw std::runtime_error("cannot convert " + std::string(type) + ": " + error);
    }
  }
}

// Defined here because unique_ptr can delete State only where the type is complete.
ProtoJson::~ProtoJson() = default;

bool ProtoJson::ToJson(const std::string& type, const std::string& bytes, Json::Value* out, std::string* error) const {
  const pb::Descriptor* descriptor = state_->pool.FindMessageTypeByName(type);
  if (descriptor == nullptr) {
    *error = "no message " + type;
    return false;
  }
  // The prototype belongs to the factory; New makes a separate message, which is owned here.
  std::unique_ptr<pb::Message> message(state_->factory->GetPrototype(descriptor)->New());
  if (!message->ParseFromString(bytes)) {
    *error = "not a " + type;
    return false;
  }
  std::string text;
  pb::util::JsonPrintOptions options;
  // Keeps names such as game_id, which the library would otherwise write as gameId; the dialogue
  // looks for the schema's spelling.
  options.preserve_proto_field_names = true;
  if (!pb::util::MessageToJsonString(*message, &text, options).ok()) {
    *error = "cannot write " + type + " as JSON";
    return false;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), out, error);
}

bool ProtoJson::FromJson(const std::string& type, const Json::Value& json, std::string* bytes,
                         std::string* error) const {
  const pb::Descriptor* descriptor = state_->pool.FindMessageTypeByName(type);
  if (descriptor == nullptr) {
    *error = "no message " + type;
    return false;
  }
  std::unique_ptr<pb::Message> message(state_->factory->GetPrototype(descriptor)->New());
  // A field name the type does not have is an error here too, not skipped. On failure *bytes is
  // left as it was.
  auto status = pb::util::JsonStringToMessage(Compact(json), message.get());
  if (!status.ok()) {
    *error = std::string(status.message());
    return false;
  }
  *bytes = message->SerializeAsString();
  return true;
}

}  // namespace standin
