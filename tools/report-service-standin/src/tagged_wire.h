#pragma once

// The report service's own reading and writing of the tagged encoding,
// written apart from the reporter's so that a fault in one shows up as a
// disagreement with the other.
//
// Reading gives a tree of nodes; it never trusts a length or count it reads
// (each is checked against the bytes left) and caps nesting.

#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace report_standin {

using Bytes = std::string;

struct WireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A decoded value. Its members are defined where Node is complete: a
// vector of pairs of Nodes cannot be destroyed while Node is still being
// declared.
struct Node {
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  enum Kind { kInt, kFloat, kDouble, kText, kBytes, kMap, kList, kStruct } kind = kInt;
  int64_t integer = 0;
  double real = 0;
  Bytes text;  // texts and byte lists
  std::vector<std::pair<Node, Node>> entries;  // maps
  std::vector<Node> items;                     // lists
  std::map<unsigned, Node> fields;             // structs, by tag
};

// Fields read from `bytes` up to their end (an encoding with no struct markers).
std::map<unsigned, Node> ReadFields(const Bytes& bytes, size_t offset = 0);

// A field table for printing: tag -> name and, for nested structs, the
// table of the struct (or of a list's elements).
struct Schema {
  std::map<unsigned, std::pair<std::string, const Schema*>> names;
};
extern const Schema kRequestPkgSchema;
extern const Schema kUserInfoPackageSchema;
extern const Schema kExceptionUploadPackageSchema;

// JSON for fields: named by the schema where it knows the tag, else "t<tag>".
Json::Value FieldsToJson(const std::map<unsigned, Node>& fields, const Schema* schema);
Json::Value NodeToJson(const Node& node, const Schema* schema);

// A writer of the same encoding for the answers.
class Writer {
 public:
  void Int(unsigned tag, int64_t value);
  void Text(unsigned tag, const std::string& value);
  void Data(unsigned tag, const Bytes& value);
  void TextMap(unsigned tag, const std::map<std::string, std::string>& value);
  void BytesMapMap(unsigned tag, const std::map<std::string, std::map<std::string, Bytes>>& value);
  void StructBegin(unsigned tag);
  void StructEnd();
  void Raw(const Bytes& bytes) { out_ += bytes; }
  const Bytes& bytes() const { return out_; }
  Bytes& bytes() { return out_; }

 private:
  void Head(unsigned tag, uint8_t type);
  void Big(uint64_t value, int width);
  Bytes out_;
};

}  // namespace report_standin
