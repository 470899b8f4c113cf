/*
 * Turns structs into bytes and back over the Quor streams. A type supplies pack(), unpack() and
 * describeFields(); toData() and fromData() run the first two and turn exceptions into nullopt or
 * false with a log line. archive() wraps the bytes with the type's name, which unarchive()
 * compares before it decodes.
 */
#include "kravik/quor_object.h"

#include <cstdio>

#include "kravik/krv_console_store.h"

namespace kravik {

// A type without its own pack() fails here, so toData() logs it and returns nullopt instead of
// empty bytes.
void KRVQuorObject::pack(KRVQuorOutputStreamV2&) const {
  throw DribSerializableException("KRVQuorObject::pack", __LINE__, "struct can encode itself");
}

void KRVQuorObject::unpack(KRVQuorInputStreamV2&) {
  throw DribSerializableException("KRVQuorObject::unpack", __LINE__, "struct can decode itself");
}

void LogQuorFailure(const char* operation, const std::exception& error, bool with_detail) {
  const auto* drib = dynamic_cast<const DribSerializableException*>(&error);
  std::string name = drib ? drib->name() : "std::exception";
  KRVPrint(std::string("[Kravik][Error] ") + operation + ", " + name + ": " + error.what());
  if (with_detail) KRVPrint(name + " , " + error.what() + ", ");
}

std::optional<KRVData> KRVQuorObject::toData() const {
  try {
    KRVQuorOutputStreamV2 writer;
    pack(writer);
    return writer.data();
  } catch (const std::exception& e) {
    LogQuorFailure("KRVQuorObject::toData", e, false);
    return std::nullopt;
  }
}

bool KRVQuorObject::fromData(const KRVData& bytes) {
  // Empty bytes are refused, so the output of a pack() that wrote nothing does not read back.
  if (bytes.empty()) return false;
  return fromData(std::make_shared<const KRVData>(bytes));
}

bool KRVQuorObject::fromData(std::shared_ptr<const KRVData> bytes) {
  if (!bytes || bytes->empty()) return false;
  try {
    KRVQuorInputStreamV2 reader(std::move(bytes));
    // A failure part way may leave some fields already set: on false the object's content should
    // not be used.
    unpack(reader);
    return true;
  } catch (const std::exception& e) {
    LogQuorFailure("KRVQuorObject::fromData", e, true);
    return false;
  }
}

std::string KRVQuorObject::description() const {
  std::string out = "\r{\r";
  describeFields(out, 1);
  out += "}\r";
  return out;
}

void KRVQuorObject::describeFields(std::string&, int) const {}

void QuorDescribeValue(std::string& out, const std::string& v, int) { out += v; }

void QuorDescribeValue(std::string& out, const KRVData& v, int) {
  out += "<" + std::to_string(v.size()) + " bytes>";
}

void QuorDescribeValue(std::string& out, const KRVQuorObject& v, int depth) {
  // Four spaces a level: depth 2 indents by eight.
  std::string indent(static_cast<size_t>(depth) * 4, ' ');
  out += "\r" + indent + "{\r";
  v.describeFields(out, depth + 1);
  out += indent + "}\r";
}

void QuorDescribeInt(std::string& out, int64_t v) { out += std::to_string(v); }

void QuorDescribeReal(std::string& out, double v) {
  char buffer[64];
  // Six significant digits are kept: 1234567.0 prints as 1.23457e+06.
  std::snprintf(buffer, sizeof buffer, "%g", v);
  out += buffer;
}

// An archive is itself in the tagged encoding: the declared type name
// (tag 0) and the struct's bytes (tag 1).
std::optional<KRVData> KRVQuorObject::archive() const {
  std::optional<KRVData> bytes = toData();
  if (!bytes) return std::nullopt;
  try {
    KRVQuorOutputStreamV2 writer;
    writer.writeString(quorType(), 0);
    writer.writeData(*bytes, 1);
    return writer.data();
  } catch (const std::exception& e) {
    LogQuorFailure("KRVQuorObject::archive", e, false);
    return std::nullopt;
  }
}

// Reads the name alone, without decoding the struct. Bytes that do not start with a string at tag
// 0 give nullopt and no log line, so it can be asked of unknown data.
std::optional<std::string> QuorArchivedType(const KRVData& archived) {
  try {
    KRVQuorInputStreamV2 reader(std::make_shared<const KRVData>(archived));
    return reader.readString(0, true);
  } catch (const DribSerializableException&) {
    return std::nullopt;
  }
}

// The temporary copy selects the rvalue overload; passing the reference on would call this one
// again.
bool KRVQuorObject::unarchive(const KRVData& archived) { return unarchive(KRVData(archived)); }

bool KRVQuorObject::unarchive(KRVData&& archived) {
  std::optional<KRVData> bytes;
  try {
    KRVQuorInputStreamV2 reader(std::make_shared<const KRVData>(std::move(archived)));
    std::optional<std::string> type = reader.readString(0, true);
    // Another type's archive is an ordinary false, without a log line.
    if (!type || *type != quorType()) return false;
    bytes = reader.readData(1, true);
  } catch (const std::exception& e) {
    LogQuorFailure("KRVQuorObject::unarchive", e, true);
    return false;
  }
  // bytes holds a value here, since readData() throws when a required tag is absent.
  if (bytes->empty()) return false;
  try {
    // fromData() catches its own failures; the try around it is for the allocation of the shared
    // buffer.
    return fromData(std::make_shared<const KRVData>(std::move(*bytes)));
  } catch (const std::exception& e) {
    LogQuorFailure("KRVQuorObject::unarchive", e, true);
    return false;
  }
}

}  // namespace kravik
