// Writing an XML property list in the common writers' layout (a tab for
// each level), without recursion.
//
// The tree is counted as the reader counts it (xml_reader.cc), so that no
// list is written that the reader would refuse: each value element is a
// value (a key is not; a UID is written as a dictionary and an integer),
// as many as the list's bound of bytes allows; containers are nested at
// most kMaxDepth deep (a UID's dictionary counted), and the list is at
// most kMaxDocumentBytes long (or shorter, as its caller's reader bounds
// it). The reader's bound on text and data needs no count of its own
// here: each of their bytes takes at least one byte of the list, and that
// bound is at least the list's length.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base64.h"
#include "list_writers.h"
#include "plist_fail.h"
#include "plist_io.h"
#include "xml_dates.h"

namespace orbion_platform::plist {
namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kTail = "</plist>\n";
// What a leaf's text or data is written between.
constexpr std::string_view kKeyTags = "<key></key>\n";
constexpr std::string_view kStringTags = "<string></string>\n";
constexpr std::string_view kDataTags = "<data>\n</data>\n";
constexpr std::size_t kDataLine = 76;

// Checked text (CheckWritableText) as element content. A carriage return
// is written as a character reference: a parser reads a raw one as a line
// feed. XML 1.0 has no form at all for the other controls nor for U+FFFE
// and U+FFFF.
bool PutEscaped(std::string_view text, bool key, std::string* out, std::string* error) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': *out += "&amp;"; continue;
      case '<': *out += "&lt;"; continue;
      case '>': *out += "&gt;"; continue;
      case '\r': *out += "&#13;"; continue;
      case '\t':
      case '\n': *out += c; continue;
      default: break;
    }
    const auto byte = static_cast<unsigned char>(c);
    const bool not_xml = byte < 0x20 || (byte == 0xef && text.size() - i >= 3 && text[i + 1] == '\xbf' &&
                                         (text[i + 2] == '\xbe' || text[i + 2] == '\xbf'));
    if (not_xml) {
      return Fail(error, std::string(key ? "a dictionary key" : "a string") + " holds a character XML cannot carry");
    }
    *out += c;
  }
  return true;
}

// The length PutEscaped makes of `text`, known before any of it is
// written: a text of 64 MiB of '&' would be 320 MiB escaped.
std::size_t EscapedSize(std::string_view text) {
  std::size_t size = text.size();
  for (char c : text) {
    if (c == '&' || c == '\r') size += 4;
    if (c == '<' || c == '>') size += 3;
  }
  return size;
}

void PutReal(double value, std::string* out) {
  if (std::isnan(value)) {
    *out += "nan";
  } else if (std::isinf(value)) {
    *out += value > 0 ? "+infinity" : "-infinity";
  } else {
    // The shortest text that reads back as the same double, whatever the
    // program's locale.
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out->append(buf, result.ptr);
  }
}

class XmlListWriter {
 public:
  XmlListWriter(std::size_t max_bytes, std::string* error)
      : max_bytes_(std::min(max_bytes, kMaxDocumentBytes)), max_values_(MaxValuesWithin(max_bytes)), error_(error) {}

  std::optional<std::string> Run(const Value& top) {
    out_ = kHead;
    if (!Put(top, 0)) return std::nullopt;
    while (!open_.empty()) {
      Frame& frame = open_.back();
      const std::size_t depth = open_.size();
      if (frame.array != nullptr ? frame.next_item == frame.array->size() : frame.next_entry == frame.end_entry) {
        Indent(depth - 1);
        out_ += frame.array != nullptr ? "</array>\n" : "</dict>\n";
        open_.pop_back();
        continue;
      }
      const Value* child = nullptr;
      if (frame.array != nullptr) {
        child = &(*frame.array)[frame.next_item++];
      } else {
        Indent(depth);
        if (!CheckWritableText(frame.next_entry->first, true, error_) ||
            !Fits(EscapedSize(frame.next_entry->first) + kKeyTags.size())) {
          return std::nullopt;
        }
        out_ += "<key>";
        if (!PutEscaped(frame.next_entry->first, true, &out_, error_)) return std::nullopt;
        out_ += "</key>\n";
        child = &(frame.next_entry++)->second;
      }
      if (!Put(*child, depth) || !Fits(kTail.size())) return std::nullopt;
    }
    if (!Fits(kTail.size())) return std::nullopt;
    out_ += kTail;
    return std::move(out_);
  }

 private:
  struct Frame {
    const Value::Array* array = nullptr;
    std::size_t next_item = 0;
    Value::Dictionary::const_iterator next_entry, end_entry;
  };

  void Indent(std::size_t depth) { out_.append(depth, '\t'); }

  // A value written as `values` elements, opening a container nested in
  // those open when `nests`: false past a bound.
  bool Count(std::size_t values, bool nests) {
    if (nests && open_.size() >= kMaxDepth) {
      return Fail(error_, "containers nested deeper than " + std::to_string(kMaxDepth));
    }
    values_ += values;
    if (values_ > max_values_) return Fail(error_, "more than " + std::to_string(max_values_) + " values");
    return true;
  }

  // The list so far and `more` bytes to come within the reader's length
  // (checked as it grows, so a list far past it is not made whole).
  bool Fits(std::size_t more) {
    if (out_.size() + more <= max_bytes_) return true;
    return Fail(error_, "a list of more than " + std::to_string(max_bytes_) + " bytes");
  }

  // Writes a leaf whole, or opens a container (its contents follow from
  // Run's loop).
  bool Put(const Value& value, std::size_t depth) {
    const Type type = value.type();
    const bool uid = type == Type::kUid;
    if (!Count(uid ? 2 : 1, uid || type == Type::kArray || type == Type::kDictionary)) return false;
    Indent(depth);
    switch (value.type()) {
      case Type::kArray: {
        const auto& array = *value.AsArray();
        if (array.empty()) {
          out_ += "<array/>\n";
          return true;
        }
        out_ += "<array>\n";
        Frame frame;
        frame.array = &array;
        open_.push_back(frame);
        return true;
      }
      case Type::kDictionary: {
        const auto& dict = *value.AsDictionary();
        if (dict.empty()) {
          out_ += "<dict/>\n";
          return true;
        }
        out_ += "<dict>\n";
        Frame frame;
        frame.next_entry = dict.begin();
        frame.end_entry = dict.end();
        open_.push_back(frame);
        return true;
      }
      case Type::kInteger:
        out_ += "<integer>" + std::to_string(*value.AsInteger()) + "</integer>\n";
        return true;
      case Type::kReal:
        out_ += "<real>";
        PutReal(*value.AsReal(), &out_);
        out_ += "</real>\n";
        return true;
      case Type::kString:
        if (!CheckWritableText(*value.AsString(), false, error_) ||
            !Fits(EscapedSize(*value.AsString()) + kStringTags.size())) {
          return false;
        }
        out_ += "<string>";
        if (!PutEscaped(*value.AsString(), false, &out_, error_)) return false;
        out_ += "</string>\n";
        return true;
      case Type::kData:
        if (value.AsData()->empty()) {
          out_ += "<data></data>\n";
          return true;
        }
        if (!Fits(Base64LinesSize(value.AsData()->size(), kDataLine, depth) + kDataTags.size() + depth)) return false;
        out_ += "<data>\n";
        out_ += Base64Lines(*value.AsData(), kDataLine, std::string(depth, '\t'));
        Indent(depth);
        out_ += "</data>\n";
        return true;
      case Type::kBoolean:
        out_ += *value.AsBoolean() ? "<true/>\n" : "<false/>\n";
        return true;
      case Type::kDate:
        if (!CheckWritableDate(*value.AsDate(), error_)) return false;
        out_ += "<date>" + FormatXmlDate(value.AsDate()->seconds_since_2001) + "</date>\n";
        return true;
      case Type::kUid:
        out_ += "<dict>\n";
        Indent(depth + 1);
        out_ += "<key>CF$UID</key>\n";
        Indent(depth + 1);
        out_ += "<integer>" + std::to_string(value.AsUid()->index) + "</integer>\n";
        Indent(depth);
        out_ += "</dict>\n";
        return true;
    }
    return Fail(error_, "unknown value type");
  }

  const std::size_t max_bytes_;
  const std::size_t max_values_;
  std::string* error_;
  std::string out_;
  std::vector<Frame> open_;
  std::size_t values_ = 0;
};

}  // namespace

std::optional<std::string> WriteXmlList(const Value& value, std::string* error, std::size_t max_bytes) {
  return XmlListWriter(max_bytes, error).Run(value);
}

}  // namespace orbion_platform::plist
