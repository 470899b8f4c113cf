#include <string_view>
#include <vector>

#include "plist_bounds.h"
#include "plist_fail.h"
#include "plist_value.h"

namespace orbion_platform::plist {
namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What may be part of an element or attribute name here: anything but
// space and the characters markup is made of.
bool IsXmlNameChar(char c) {
  return !IsXmlSpace(c) && std::string_view("<>/=\"'!?&;").find(c) == std::string_view::npos;
}

// The markup of an XML document as the XML rules cut it: start and end
// tags (with attributes in single or double quotes, which may hold any
// character but '<', '>' included), empty-element tags, comments, CDATA
// sections, processing instructions and the DOCTYPE declaration (with its
// quoted literals). An element counts wherever a conforming parser sees
// one, so no arrangement of quotes or markup hides one from this count.
// Where libplist might see an element this count does not, the document is
// refused: an unterminated construct, an end tag that does not close the
// open element, a '<' that starts no markup or stands inside a quoted
// value, a DOCTYPE's internal subset. One pass, no backtracking.
class XmlScanner {
 public:
  XmlScanner(std::string_view xml, std::string* error) : xml_(xml), error_(error) {}

  bool Run() {
    // XML holds no NUL character; libplist would cut names at one.
    if (xml_.find('\0') != std::string_view::npos) return Bad("a NUL byte");
    while ((at_ = xml_.find('<', at_)) != std::string_view::npos) {
      bool ok = false;
      if (Ahead("<!--")) {
        ok = SkipPast(4, "-->", "an unterminated comment");
      } else if (Ahead("<![CDATA[")) {
        ok = SkipPast(9, "]]>", "an unterminated CDATA section");
      } else if (Ahead("<?")) {
        ok = SkipPast(2, "?>", "an unterminated processing instruction");
      } else if (Ahead("<!DOCTYPE")) {
        ok = Doctype();
      } else if (Ahead("<!")) {
        ok = Bad("a declaration other than DOCTYPE");
      } else if (Ahead("</")) {
        ok = EndTag();
      } else {
        ok = StartTag();
      }
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool Ahead(std::string_view text) const { return xml_.substr(at_, text.size()) == text; }

  bool Bad(const std::string& what) { return Fail(error_, "XML property list: " + what); }

  // Moves past the first `closer` at or after at_ + skip.
  bool SkipPast(std::size_t skip, std::string_view closer, const char* unterminated) {
    const std::size_t end = xml_.find(closer, at_ + skip);
    if (end == std::string_view::npos) return Bad(unterminated);
    at_ = end + closer.size();
    return true;
  }

  // Moves past a literal in single or double quotes that starts at at_.
  // XML allows no '<' in an attribute value; none is taken in a DOCTYPE
  // literal either (no property list needs one), so that no reader that
  // knows quotes less well finds a tag in one.
  bool SkipQuoted() {
    const char quote = xml_[at_];
    const std::size_t end = xml_.find(quote, at_ + 1);
    if (end == std::string_view::npos) return Bad("an unterminated quoted value");
    if (xml_.substr(at_ + 1, end - at_ - 1).find('<') != std::string_view::npos) {
      return Bad("a '<' inside a quoted value");
    }
    at_ = end + 1;
    return true;
  }

  void SkipSpace() {
    while (at_ < xml_.size() && IsXmlSpace(xml_[at_])) ++at_;
  }

  std::string_view Name() {
    const std::size_t start = at_;
    while (at_ < xml_.size() && IsXmlNameChar(xml_[at_])) ++at_;
    return xml_.substr(start, at_ - start);
  }

  // <!DOCTYPE name literals >: quoted literals may hold '>'. An internal
  // subset ([...], declarations of entities and elements) is refused: no
  // property list has one, and libplist ends it at the first ']' outside
  // quotes, in a comment too, where an XML parser does not.
  bool Doctype() {
    at_ += 9;
    while (at_ < xml_.size()) {
      const char c = xml_[at_];
      if (c == '"' || c == '\'') {
        if (!SkipQuoted()) return false;
      } else if (c == '[') {
        return Bad("a DOCTYPE with an internal subset");
      } else if (c == '<') {
        return Bad("a '<' inside the DOCTYPE declaration");
      } else if (c == '>') {
        ++at_;
        return true;
      } else {
        ++at_;
      }
    }
    return Bad("an unterminated DOCTYPE declaration");
  }

  bool StartTag() {
    ++at_;
    const std::string_view name = Name();
    if (name.empty()) return Bad("a '<' that starts no markup");
    // Attributes: name, '=', a quoted value, each after a space.
    for (;;) {
      const std::size_t before_space = at_;
      SkipSpace();
      if (Ahead("/>")) {
        at_ += 2;
        return Element(name, true);
      }
      if (Ahead(">")) {
        at_ += 1;
        return Element(name, false);
      }
      if (at_ == before_space || Name().empty()) return Bad("a malformed tag <" + std::string(name) + ">");
      SkipSpace();
      if (!Ahead("=")) return Bad("an attribute without a value in <" + std::string(name) + ">");
      ++at_;
      SkipSpace();
      if (!Ahead("\"") && !Ahead("'")) return Bad("an attribute value without quotes in <" + std::string(name) + ">");
      if (!SkipQuoted()) return false;
    }
  }

  bool EndTag() {
    at_ += 2;
    const std::string_view name = Name();
    SkipSpace();
    if (!Ahead(">")) return Bad("a malformed end tag");
    ++at_;
    if (open_.empty() || open_.back() != name) return Bad("an end tag </" + std::string(name) + "> that closes nothing open");
    if (name == "array" || name == "dict") --containers_;
    open_.pop_back();
    return true;
  }

  // Counts an element; a start tag (not `empty`) opens it.
  bool Element(std::string_view name, bool empty) {
    if (++elements_ > 2 * kMaxNodes + 1 ||
        (name != "key" && name != "plist" && ++values_ > kMaxNodes)) {
      return Bad("more than " + std::to_string(kMaxNodes) + " values");
    }
    if (empty) return true;
    // Containers nest at most kMaxDepth deep, under the root element and
    // over a leaf.
    if ((name == "array" || name == "dict") && ++containers_ > kMaxDepth) {
      return Bad("nested deeper than " + std::to_string(kMaxDepth));
    }
    if (open_.size() >= kMaxDepth + 2) return Bad("nested deeper than " + std::to_string(kMaxDepth));
    open_.push_back(name);
    return true;
  }

  std::string_view xml_;
  std::string* error_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
  std::size_t containers_ = 0;
  std::size_t elements_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

bool CheckXmlBounds(std::string_view bytes, std::string* error) { return XmlScanner(bytes, error).Run(); }

}  // namespace orbion_platform::plist
