/*
 * Answers questions about game statuses from the arguments and constant tables alone, and reports
 * through return values: a route, an optional, or a variant with an error line. A status number is
 * looked up in one table for its handler and the number to pass on. Cursor contexts go through
 * presence, size and Base64 checks before an entry is built from them. Play-time contexts are read
 * with the lenient value readers, so a number sent as text counts there.
 */
#include "Logic/GameStatusRules.h"

#include <map>

namespace crgame {

StatusRoute RouteOfStatus(int32_t status) {
  using H = StatusHandler;
  // A start failure (33) is passed on as 34, the number of a runtime error, so the number alone
  // does not tell the two apart. 201, 202 and 1999 are listed because a status without a row gets
  // the default route, kUnknown, and would be traced as unknown.
  static const std::map<int32_t, StatusRoute> kTable = {
      {31, {H::kWaitingForFirstVideoFrame, 31}},
      {32, {H::kFirstVideoFrame, 32}},
      {33, {H::kGameStartFailed, 34}},
      {34, {H::kGameRuntimeError, 34}},
      {35, {H::kGameStatistic, std::nullopt}},
      {36, {H::kGameQuit, std::nullopt}},
      {41, {H::kGameReconnecting, std::nullopt}},
      {42, {H::kGameReconnected, std::nullopt}},
      {101, {H::kUpdateCursorPosition, std::nullopt}},
      {102, {H::kUpdateCursorVisibility, std::nullopt}},
      {103, {H::kUpdateCursorImageData, std::nullopt}},
      {104, {H::kUpdateCursorImageIndex, std::nullopt}},
      {105, {H::kGameImeStatesChanged, std::nullopt}},
      {106, {H::kGameImePositionChanged, std::nullopt}},
      {206, {H::kGameStatusMaintain, std::nullopt}},
      {207, {H::kGameRequestWebsite, std::nullopt}},
      {209, {H::kGameKickedByOtherDevice, 209}},
      {211, {H::kChildProtectTimingInstruction, std::nullopt}},
      {215, {H::kChannelMsg, 215}},
      {1001, {H::kGameDebugInfo, std::nullopt}},
      {201, {H::kDropped, std::nullopt}},
      {202, {H::kDropped, std::nullopt}},
      {1999, {H::kDropped, std::nullopt}},
  };
  auto it = kTable.find(status);
  return it == kTable.end() ? StatusRoute{} : it->second;
}

// Both bounds belong to the untraced range: 1000 and 2000 are left out, 999 and 2001 are traced.
bool IsStatusTraced(int32_t status) { return status != 35 && (status < 1000 || status > 2000); }

std::string PercentEncodeWebAddress(const std::string& url) {
  static const std::string kEncoded = "`#%^{}\"[]|\\<> ";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    // The set is pure ASCII, so the bytes of multi-byte UTF-8 characters pass unchanged.
    if (kEncoded.find(static_cast<char>(c)) == std::string::npos) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The high half of the byte comes first: '#' is 0x23 and becomes "%23".
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> DecodeBase64Strict(const std::string& text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Padding is required, so a length that is no multiple of 4 is refused. Empty text passes and
  // gives an empty vector, not none.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' counts as padding only in the third or fourth place of the last group. Anywhere else
      // it reaches sextet, which refuses it.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four sextets make 24 bits, and each padding character drops one byte from the end. "TWFu" is
    // 19, 22, 5, 46, or 0x4D616E, and gives three bytes; "TQ==" is 0x4D0000 and gives just 0x4D.
    const uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(group));
  }
  return out;
}

std::variant<CursorImageEntry, std::string> CheckCursorImageData(const Dictionary& context) {
  if (Entry(context, "index") == nullptr) return std::string("invalid cursor image data, missing {index}");
  const Value* data = Entry(context, "data");
  if (data == nullptr) return std::string("invalid cursor image data, missing {data}");
  const std::string* text = data->AsString();
  // The size is judged from the text's length, before anything is decoded or allocated. Padding is
  // counted as data: 1398100 characters come to 1048575 bytes and pass, 1398104 come to 1048578
  // and are refused.
  if (text != nullptr && text->size() / 4 * 3 > kMaxCursorImageBytes) {
    return std::string("cursor image data too large");
  }
  // Data that is not text takes the same way out as bad Base64, with the decoding error.
  std::optional<std::vector<uint8_t>> bytes = text != nullptr ? DecodeBase64Strict(*text) : std::nullopt;
  if (!bytes) return std::string("failed to decode the cursor image data");
  const Value* hx = Entry(context, "x_hot");
  if (hx == nullptr) return std::string("invalid cursor image data, missing {x_hot}");
  const Value* hy = Entry(context, "y_hot");
  if (hy == nullptr) return std::string("invalid cursor image data, missing {y_hot}");
  // The hot spot is copied as it came, with its type unchecked; whoever uses the entry has to
  // convert it.
  return CursorImageEntry{*hx, *hy, std::move(*bytes)};
}

// Stored entries use "hx" and "hy" where the incoming context has "x_hot" and "y_hot". Only
// presence is checked, and the first missing key is the one named.
std::optional<std::string> CheckCursorImageEntry(const Dictionary& entry) {
  for (const char* key : {"hx", "hy", "data"}) {
    if (Entry(entry, key) == nullptr) return "invalid cursor image data, missing {" + std::string(key) + "}";
  }
  return std::nullopt;
}

std::optional<PlayTimeInstruction> PlayTimeRule(const Dictionary& context, const std::optional<std::string>& userId,
                                                const std::optional<std::string>& token, const Dictionary& gameInfo) {
  const int64_t type = IntegerValue(Entry(context, "type"));
  // A missing "code" reads as 0 and so passes, while a missing "type" also reads as 0 and is
  // refused.
  if (IntegerValue(Entry(context, "code")) != 0 || type < 1 || type > 3) return std::nullopt;
  const std::optional<std::string> ruleName = StringValue(Entry(context, "rule_name"));
  const std::optional<std::string> traceId = StringValue(Entry(context, "trace_id"));
  const std::optional<std::string> gameId = StringValue(Entry(gameInfo, "game_id"));
  // These five must be present, but an empty string counts as present. Message and address stay
  // optional, even for type 3, so they need a check before use.
  if (!userId || !token || !ruleName || !traceId || !gameId) return std::nullopt;
  PlayTimeInstruction instruction;
  instruction.type = type;
  instruction.message = StringValue(Entry(context, "msg"));
  instruction.userId = *userId;
  instruction.gameId = *gameId;
  instruction.token = *token;
  instruction.ruleName = *ruleName;
  instruction.traceId = *traceId;
  instruction.url = StringValue(Entry(context, "url"));
  return instruction;
}

const std::vector<std::pair<const char*, const char*>>& DebugInfoCacheKeys() {
  // Built once and handed out by reference, valid until the program ends. A vector of pairs keeps
  // the written order, which a map would lose.
  static const std::vector<std::pair<const char*, const char*>> kKeys = {
      {"cgs", "CGSIP"},         {"proxyIp", "ProxyIP"},   {"proxyPort", "ProxyPort"},   {"SDKVersion", "SDKVer"},
      {"devId", "DeviceId"},    {"instanceId", "InstanceId"}, {"gameId", "GameId"},     {"processId", "ProcessId"},
  };
  return kKeys;
}

}  // namespace crgame
