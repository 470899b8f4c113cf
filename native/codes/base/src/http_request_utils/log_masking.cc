// The log's view of a body, read in one pass over at most its first
// kMaskedPrefixBytes: no tree is built (a reply of many small values took
// fifty times its size as one), and the only parse of a reply is the
// caller's.
#include "log_masking.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "singleton.h"
#include "utils.h"

namespace orbion_mac::base {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// JSON's number grammar.
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// One pass over a body (or its first part): writes it compactly, in its own
// order, with every secret member's value replaced by its summary. Secrets
// are told by their member names; an object or array under such a name is
// hidden whole.
class Masker {
 public:
  // `cut`: `text` is only the first part of the body, so it may end inside
  // a value.
  Masker(std::string_view text, bool cut) : text_(text), cut_(cut) {}

  // False when the text is not a JSON object or array (or, for a first
  // part, does not begin one).
  bool Run() {
    Expect expect = Expect::kTop;
    for (;;) {
      while (at_ < text_.size() && IsJsonSpace(text_[at_])) ++at_;
      if (at_ == text_.size()) return Finish(expect);
      const char c = text_[at_];
      switch (expect) {
        case Expect::kTop:
          if (c != '{' && c != '[') return false;
          Open(c, &expect);
          break;
        case Expect::kEnd:
          return false;
        case Expect::kKeyOrClose:
          if (c == '}') {
            Close(&expect);
            break;
          }
          [[fallthrough]];
        case Expect::kKey: {
          if (c != '"') return false;
          std::string key;
          const Scan scan = ScanString(&key);
          if (scan != Scan::kDone) return scan == Scan::kCut && Finish(expect);
          secret_next_ = !capturing_ && IsSecretMemberName(key);
          expect = Expect::kColon;
          break;
        }
        case Expect::kColon:
          if (c != ':') return false;
          Emit(":");
          ++at_;
          if (secret_next_) {
            capturing_ = true;
            secret_depth_ = open_.size();
            secret_.clear();
            secret_string_.reset();
            secret_next_ = false;
          }
          expect = Expect::kValue;
          break;
        case Expect::kValueOrClose:
          if (c == ']') {
            Close(&expect);
            break;
          }
          [[fallthrough]];
        case Expect::kValue: {
          if (c == '{' || c == '[') {
            Open(c, &expect);
            break;
          }
          Scan scan = Scan::kBad;
          if (c == '"') {
            const bool whole_secret = capturing_ && open_.size() == secret_depth_;
            std::string decoded;
            scan = ScanString(whole_secret ? &decoded : nullptr);
            if (whole_secret && scan == Scan::kDone) secret_string_ = std::move(decoded);
          } else if (c == '-' || (c >= '0' && c <= '9')) {
            scan = ScanNumber();
          } else if (c == 't' || c == 'f' || c == 'n') {
            scan = ScanLiteral();
          }
          if (scan != Scan::kDone) return scan == Scan::kCut && Finish(expect);
          AfterValue(&expect);
          break;
        }
        case Expect::kCommaOrClose:
          if (c == ',') {
            Emit(",");
            ++at_;
            expect = open_.back() == '{' ? Expect::kKey : Expect::kValue;
          } else if ((c == '}' && open_.back() == '{') || (c == ']' && open_.back() == '[')) {
            Close(&expect);
          } else {
            return false;
          }
          break;
      }
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  enum class Expect { kTop, kValue, kValueOrClose, kKey, kKeyOrClose, kColon, kCommaOrClose, kEnd };
  enum class Scan { kDone, kCut, kBad };

  // Where the text ends: a whole body must hold one whole value; a first
  // part may stop anywhere (a secret read only in part is not shown).
  bool Finish(Expect expect) {
    if (!cut_) return expect == Expect::kEnd;
    if (capturing_) out_ += "\"<secret: cut>\"";
    return true;
  }

  std::string& Sink() { return capturing_ ? secret_ : out_; }
  void Emit(std::string_view s) { Sink().append(s); }

  void Open(char c, Expect* expect) {
    Emit(std::string_view(&c, 1));
    ++at_;
    open_.push_back(c);
    *expect = c == '{' ? Expect::kKeyOrClose : Expect::kValueOrClose;
  }

  void Close(Expect* expect) {
    Emit(std::string_view(&text_[at_], 1));
    ++at_;
    open_.pop_back();
    AfterValue(expect);
  }

  void AfterValue(Expect* expect) {
    *expect = open_.empty() ? Expect::kEnd : Expect::kCommaOrClose;
    if (capturing_ && open_.size() == secret_depth_) {
      capturing_ = false;
      out_ += '"';
      out_ += SecretSummary(secret_string_ ? *secret_string_ : secret_);
      out_ += '"';
    }
  }

  // A string from its opening quote; its text as written goes to the sink,
  // its decoded bytes to `decoded` when given. A first part that ends
  // inside it writes what was read.
  Scan ScanString(std::string* decoded) {
    const size_t begin = at_++;
    for (;;) {
      if (at_ >= text_.size()) return Partial(begin);
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        Emit(text_.substr(begin, at_ - begin));
        return Scan::kDone;
      }
      if (c != '\\') {
        if (decoded != nullptr) decoded->push_back(c);
        ++at_;
        continue;
      }
      if (at_ + 1 >= text_.size()) return Partial(begin);
      const char e = text_[at_ + 1];
      at_ += 2;
      static constexpr std::string_view kSimple = "\"\\/bfnrt";
      static constexpr std::string_view kMeans = "\"\\/\b\f\n\r\t";
      if (const size_t k = kSimple.find(e); k != std::string_view::npos) {
        if (decoded != nullptr) decoded->push_back(kMeans[k]);
        continue;
      }
      if (e != 'u') return Scan::kBad;
      std::optional<uint32_t> unit = ReadHex4();
      if (!unit) return at_ + 4 > text_.size() ? Partial(begin) : Scan::kBad;
      uint32_t code_point = *unit;
      if (code_point >= 0xD800 && code_point <= 0xDBFF && at_ + 1 < text_.size() && text_[at_] == '\\' &&
          text_[at_ + 1] == 'u') {
        at_ += 2;
        std::optional<uint32_t> low = ReadHex4();
        if (!low) return at_ + 4 > text_.size() ? Partial(begin) : Scan::kBad;
        if (*low >= 0xDC00 && *low <= 0xDFFF) {
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        } else if (decoded != nullptr) {
          AppendUtf8(0xFFFD, decoded);
          code_point = *low;
        }
      }
      if (code_point >= 0xD800 && code_point <= 0xDFFF) code_point = 0xFFFD;
      if (decoded != nullptr) AppendUtf8(code_point, decoded);
    }
  }

  // Four hex digits at at_, moving past them.
  std::optional<uint32_t> ReadHex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char h = text_[at_ + i];
      value <<= 4;
      if (h >= '0' && h <= '9') {
        value |= static_cast<uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value |= static_cast<uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        value |= static_cast<uint32_t>(h - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    at_ += 4;
    return value;
  }

  Scan ScanNumber() {
    const size_t begin = at_;
    while (at_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
    if (at_ == text_.size() && cut_) return Partial(begin);
    const std::string_view number = text_.substr(begin, at_ - begin);
    if (!IsJsonNumber(number)) return Scan::kBad;
    Emit(number);
    return Scan::kDone;
  }

  Scan ScanLiteral() {
    for (std::string_view word : {"true", "false", "null"}) {
      const std::string_view here = text_.substr(at_, word.size());
      if (here == word) {
        Emit(word);
        at_ += word.size();
        return Scan::kDone;
      }
      if (cut_ && at_ + here.size() == text_.size() && word.substr(0, here.size()) == here) return Partial(at_);
    }
    return Scan::kBad;
  }

  // A token that the end of a first part cut: what was read of it goes out
  // (unless it belongs to a secret, which Finish marks).
  Scan Partial(size_t begin) {
    if (!cut_) return Scan::kBad;
    if (!capturing_) out_.append(text_.substr(begin));
    at_ = text_.size();
    return Scan::kCut;
  }

  const std::string_view text_;
  const bool cut_;
  size_t at_ = 0;
  std::string out_;
  std::vector<char> open_;  // '{' or '[' of each container the reader is in
  bool secret_next_ = false;  // the member just named holds a secret
  // While a secret's value is read: the depth of its member's object, its
  // text written compactly, and its decoded bytes when it is a string.
  bool capturing_ = false;
  size_t secret_depth_ = 0;
  std::string secret_;
  std::optional<std::string> secret_string_;
};

}  // namespace

bool IsSecretMemberName(const std::string& name) {
  static constexpr std::array<const char*, 7> kExact = {"ct",      "st",       "st_key",       "client_key",
                                                        "signkey", "sign_key", "authorization"};
  const std::string lower = Lower(name);
  if (lower.find("ticket") != std::string::npos || lower.find("token") != std::string::npos) return true;
  return std::find(kExact.begin(), kExact.end(), lower) != kExact.end();
}

std::string SecretSummary(const std::string& value) {
  std::string digest = common::Singleton<common::Utils>::GetInstance().Sha1Str(value);
  return fmt::format("<secret: {} bytes, sha1 {}>", value.size(), Lower(digest.substr(0, 8)));
}

std::string MaskSecretsForLog(const std::string& body) {
  if (body.empty()) return body;
  const bool cut = body.size() > kMaskedPrefixBytes;
  Masker masker(std::string_view(body).substr(0, kMaskedPrefixBytes), cut);
  if (!masker.Run()) return fmt::format("<not JSON: {} bytes>", body.size());
  std::string shown = masker.Take();
  if (cut) shown += fmt::format("<{} bytes left out>", body.size() - kMaskedPrefixBytes);
  return shown;
}

}  // namespace orbion_mac::base
