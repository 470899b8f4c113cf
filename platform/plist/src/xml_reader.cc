// Reading an XML property list with expat's streaming parser. The tree is
// built from the parser's events as they come, and the bounds are counted
// on the way: the parser is stopped at the first one passed, so the work
// and the memory follow what the bounds allow, whatever the document
// holds. Expat never recurses on nesting, ends every construct where XML
// ends it (comments, CDATA sections, processing instructions, quoted
// attributes), loads no external DTD, and salts its own hashes.

#include <expat.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base64.h"
#include "list_readers.h"
#include "plist_fail.h"
#include "xml_dates.h"

namespace orbion_platform::plist {
namespace {

enum class Element { kPlist, kDict, kArray, kKey, kString, kInteger, kReal, kDate, kData, kTrue, kFalse };

bool ElementNamed(std::string_view name, Element* out) {
  static constexpr std::pair<std::string_view, Element> kElements[] = {
      {"plist", Element::kPlist}, {"dict", Element::kDict},       {"array", Element::kArray},
      {"key", Element::kKey},     {"string", Element::kString},   {"integer", Element::kInteger},
      {"real", Element::kReal},   {"date", Element::kDate},       {"data", Element::kData},
      {"true", Element::kTrue},   {"false", Element::kFalse},
  };
  for (const auto& [element_name, element] : kElements) {
    if (element_name == name) {
      *out = element;
      return true;
    }
  }
  return false;
}

// The one attribute a property list carries: <plist version="1.0">. Expat
// keeps the name of every attribute it meets for as long as it reads, so
// the first element that carries any other is refused.
constexpr std::string_view kVersionAttribute = "version";

// What one markup token (a tag with its attributes, a comment, a processing
// instruction, a piece of a DOCTYPE, a reference) may hold unfinished
// between two pieces. Expat holds such a token whole in a buffer of its
// own, and scans it again from its start at every piece it is fed; text
// and CDATA are handed over as far as they go and are never held.
constexpr std::size_t kMaxMarkupBytes = 64 * 1024;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsAllSpace(std::string_view text) {
  for (char c : text) {
    if (!IsXmlSpace(c)) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal, or hexadecimal after "0x", with an optional sign; above the
// signed 64-bit range the bits are kept (as Value keeps them).
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  text = Trimmed(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
  return static_cast<std::int64_t>(0 - magnitude);
}

// As written by property-list writers: "1.5", "-2e10", "nan", "+infinity".
// std::from_chars, not strtod: the program's locale must not change what
// a decimal point is.
std::optional<double> ParseReal(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const char* NameOf(Element element) {
  switch (element) {
    case Element::kPlist: return "plist";
    case Element::kDict: return "dict";
    case Element::kArray: return "array";
    case Element::kKey: return "key";
    case Element::kString: return "string";
    case Element::kInteger: return "integer";
    case Element::kReal: return "real";
    case Element::kDate: return "date";
    case Element::kData: return "data";
    case Element::kTrue: return "true";
    case Element::kFalse: return "false";
  }
  return "?";
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// A name from the document in a reason: its start only (a name may be
// as long as the list), cut where a character begins.
std::string Shown(std::string_view name) {
  constexpr std::size_t kShown = 64;
  if (name.size() <= kShown) return std::string(name);
  std::size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
  return std::string(name.substr(0, end)) + "...";
}

class XmlListReader {
 public:
  XmlListReader(std::string* error, const TreeBounds& bounds) : error_(error), bounds_(bounds) {}

  std::optional<Value> Run(std::string_view xml) {
    // The document's own encoding (UTF-8 unless it declares UTF-16 or
    // ISO-8859-1); texts reach us as UTF-8 whatever it is.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) {
      Fail(error_, "XML property list: cannot create a parser");
      return std::nullopt;
    }
    parser_ = parser.get();
    open_.reserve(kMaxDepth + 1);
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlListReader::OnStart, &XmlListReader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &XmlListReader::OnText);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlListReader::OnDoctype);
    XML_SetEntityDeclHandler(parser_, &XmlListReader::OnEntityDeclaration);
    XML_SetSkippedEntityHandler(parser_, &XmlListReader::OnSkippedEntity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    // In pieces: expat copies what it is given into a buffer of its own,
    // which then holds a piece and the token it cuts across, not a copy of
    // the whole document. A token that a piece leaves unfinished is
    // scanned again from its start when the next piece comes (expat 2.5
    // does not defer that); no token may stay unfinished past
    // kMaxMarkupBytes, so it spans a few pieces at most, and the buffer
    // stays within a few pieces too.
    constexpr std::size_t kPiece = 64 * 1024;
    std::size_t at = 0;
    do {
      const std::size_t length = std::min(kPiece, xml.size() - at);
      const bool last = at + length == xml.size();
      if (XML_Parse(parser_, xml.data() + at, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        if (why_.empty()) {
          why_ = std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " (line " +
                 std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(parser_)) + ")";
        }
        Fail(error_, "XML property list: " + why_);
        return std::nullopt;
      }
      at += length;
      if (at < xml.size() && Held(at) > kMaxMarkupBytes) {
        Fail(error_, "XML property list: a tag, comment, instruction or declaration longer than " +
                         std::to_string(kMaxMarkupBytes) + " bytes (line " +
                         std::to_string(XML_GetCurrentLineNumber(parser_)) + ")");
        return std::nullopt;
      }
    } while (at < xml.size());
    // Expat has seen the root element end, and every end was checked.
    return std::move(root_);
  }

 private:
  // Bytes of the first `fed` that the parser holds unfinished: between
  // pieces, expat places the parse at the start of the token it waits to
  // finish. Not told (no token yet): all of them.
  std::size_t Held(std::size_t fed) const {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    if (at < 0 || static_cast<std::size_t>(at) > fed) return fed;
    return fed - static_cast<std::size_t>(at);
  }

  // An open container: <plist> (which holds one value), <dict> or <array>.
  struct Frame {
    explicit Frame(Element e) : element(e) {}
    Element element;
    Value::Array array;
    Value::Dictionary dict;
    std::string key;       // <dict>: the key whose value comes next
    bool has_key = false;  // <dict>
    bool has_value = false;  // <plist>
  };

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<XmlListReader*>(self)->Start(name, attributes);
  }
  static void XMLCALL OnEnd(void* self, const XML_Char* /*name*/) { static_cast<XmlListReader*>(self)->End(); }
  static void XMLCALL OnText(void* self, const XML_Char* text, int length) {
    static_cast<XmlListReader*>(self)->Text(std::string_view(text, static_cast<std::size_t>(length)));
  }
  static void XMLCALL OnDoctype(void* self, const XML_Char* /*name*/, const XML_Char* /*system_id*/,
                                const XML_Char* /*public_id*/, int has_internal_subset) {
    // No property list declares anything; the external DTD is never read.
    if (has_internal_subset) static_cast<XmlListReader*>(self)->Stop("a DOCTYPE with an internal subset");
  }
  static void XMLCALL OnEntityDeclaration(void* self, const XML_Char* name, int /*is_parameter*/,
                                          const XML_Char* /*value*/, int /*value_length*/, const XML_Char* /*base*/,
                                          const XML_Char* /*system_id*/, const XML_Char* /*public_id*/,
                                          const XML_Char* /*notation*/) {
    static_cast<XmlListReader*>(self)->Stop("an entity declaration (" + Shown(name) + ")");
  }
  // After a DOCTYPE naming an external DTD, expat passes over a reference
  // to an entity it has not seen declared (the DTD might declare it); no
  // property list has one.
  static void XMLCALL OnSkippedEntity(void* self, const XML_Char* name, int /*is_parameter*/) {
    static_cast<XmlListReader*>(self)->Stop("an undeclared entity &" + Shown(name) + ";");
  }

  void Stop(std::string why) {
    if (!why_.empty()) return;
    why_ = std::move(why) + " (line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ")";
    XML_StopParser(parser_, XML_FALSE);
  }
  bool stopped() const { return !why_.empty(); }

  void Start(std::string_view name, const XML_Char** attributes) {
    if (stopped()) return;
    if (leaf_) return Stop(std::string("an element inside <") + NameOf(*leaf_) + ">");
    Element element;
    if (!ElementNamed(name, &element)) return Stop("an element <" + Shown(name) + "> of no property list");
    // Names and values alternate, the list ends with a null.
    for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
      if (element != Element::kPlist || *attribute != kVersionAttribute) {
        return Stop("an attribute " + Shown(*attribute) + " on <" + NameOf(element) + ">");
      }
    }
    if (element == Element::kPlist) {
      if (started_) return Stop("<plist> inside the list");
      started_ = true;
      open_.emplace_back(Element::kPlist);
      return;
    }
    started_ = true;
    Frame* parent = open_.empty() ? nullptr : &open_.back();
    if (element == Element::kKey) {
      if (parent == nullptr || parent->element != Element::kDict) return Stop("a <key> outside a <dict>");
      if (parent->has_key) return Stop("a <key> where its value belongs");
      leaf_ = element;
      text_.clear();
      return;
    }
    if (parent != nullptr && parent->element == Element::kDict && !parent->has_key) {
      return Stop(std::string("a <") + NameOf(element) + "> without a <key> in a <dict>");
    }
    if (parent != nullptr && parent->element == Element::kPlist) {
      if (parent->has_value) return Stop("more than one value in <plist>");
      parent->has_value = true;
    }
    if (++values_ > bounds_.values) return Stop("more than " + std::to_string(bounds_.values) + " values");
    if (element == Element::kDict || element == Element::kArray) {
      if (++depth_ > kMaxDepth) return Stop("nested deeper than " + std::to_string(kMaxDepth));
      open_.emplace_back(element);
      return;
    }
    leaf_ = element;
    text_.clear();
    data_.clear();
    if (element == Element::kData) base64_.emplace(&data_);
  }

  void End() {
    if (stopped()) return;
    if (leaf_) {
      const Element element = *leaf_;
      leaf_.reset();
      if (element == Element::kKey) {
        open_.back().key = std::move(text_);
        open_.back().has_key = true;
        text_.clear();
        return;
      }
      std::optional<Value> value = LeafValue(element);
      if (!value) return Stop(std::string("a <") + NameOf(element) + "> that does not read as one");
      return Attach(std::move(*value));
    }
    Frame frame = std::move(open_.back());
    open_.pop_back();
    switch (frame.element) {
      case Element::kPlist:
        if (!frame.has_value) return Stop("a <plist> without a value");
        return;
      case Element::kDict:
        if (frame.has_key) return Stop("a <key> without a value");
        --depth_;
        return Attach(Value(std::move(frame.dict)));
      default:
        --depth_;
        return Attach(Value(std::move(frame.array)));
    }
  }

  void Text(std::string_view text) {
    if (stopped()) return;
    if (!leaf_ || *leaf_ == Element::kTrue || *leaf_ == Element::kFalse) {
      // Between elements (and in <true/> or <false/>) only layout.
      if (!IsAllSpace(text)) Stop("text where no value takes it");
      return;
    }
    if (*leaf_ == Element::kData) {
      const std::size_t before = data_.size();
      if (!base64_->Feed(text)) return Stop("a <data> that is not base64");
      content_ += data_.size() - before;
    } else {
      content_ += text.size();
      text_.append(text);
    }
    if (content_ > bounds_.content_bytes) {
      Stop("more than " + std::to_string(bounds_.content_bytes) + " bytes of text and data");
    }
  }

  std::optional<Value> LeafValue(Element element) {
    switch (element) {
      case Element::kString:
        return Value(std::move(text_));
      case Element::kInteger:
        if (auto v = ParseInteger(text_)) return Value(static_cast<long long>(*v));
        return std::nullopt;
      case Element::kReal:
        if (auto v = ParseReal(text_)) return Value(*v);
        return std::nullopt;
      case Element::kDate:
        if (auto v = ParseXmlDate(Trimmed(text_))) return Value(Date{*v});
        return std::nullopt;
      case Element::kData:
        if (!base64_->Finish()) return std::nullopt;
        base64_.reset();
        return Value(std::move(data_));
      case Element::kTrue:
        return Value(true);
      case Element::kFalse:
        return Value(false);
      default:
        return std::nullopt;
    }
  }

  // A finished value goes to the open container (or is the list).
  void Attach(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& parent = open_.back();
    switch (parent.element) {
      case Element::kPlist:
        root_ = std::move(value);
        return;
      case Element::kDict:
        // A key given twice keeps its last value.
        parent.dict.insert_or_assign(std::move(parent.key), std::move(value));
        parent.key.clear();
        parent.has_key = false;
        return;
      default:
        parent.array.push_back(std::move(value));
        return;
    }
  }

  std::string* error_;
  const TreeBounds bounds_;
  XML_Parser parser_ = nullptr;
  std::string why_;  // why the parser was stopped
  bool started_ = false;
  std::vector<Frame> open_;
  std::optional<Element> leaf_;  // the open leaf element, if any
  std::string text_;             // its text so far
  Value::Data data_;             // <data>: its bytes so far
  std::optional<Base64Decoder> base64_;
  std::optional<Value> root_;
  std::size_t depth_ = 0;  // open <dict> and <array> elements
  std::size_t values_ = 0;
  std::size_t content_ = 0;
};

}  // namespace

std::optional<Value> ReadXmlList(std::string_view bytes, std::string* error, const TreeBounds& bounds) {
  return XmlListReader(error, bounds).Run(bytes);
}

}  // namespace orbion_platform::plist
