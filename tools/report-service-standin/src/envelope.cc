/*
 * Opens a report request layer by layer and builds answers with a similar nesting. Decoding goes
 * through the length prefix, the packet, its "detail" attribute, the request package and the
 * gzip'ed report; it notes deviations in one JSON line and stops where the next layer cannot be
 * reached. Encoding works from the inside out: response package, attributes, packet, and the
 * length last. The strategy, gzip and DES functions prepare the buffer that a response package can
 * carry. Only DesEncrypt keeps something between calls, its OpenSSL library context.
 */
#include "envelope.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace report_standin {

namespace {

// Gives null for an absent tag and for one of another kind, so callers report both alike. The
// pointer leads into fields and is good only as long as that map lives.
const Node* Field(const std::map<unsigned, Node>& fields, unsigned tag, Node::Kind kind) {
  auto it = fields.find(tag);
  if (it == fields.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

void Problem(Json::Value& line, const std::string& text) { line["problems"].append(text); }

// The report inside the package: its fields, named by the command.
void DecodeReport(const std::map<unsigned, Node>& pkg, Json::Value& line) {
  const Node* cmd = Field(pkg, 6, Node::kInt);
  const Node* buffer = Field(pkg, 7, Node::kBytes);
  if (!cmd || !buffer) {
    Problem(line, "package without cmd or sBuffer");
    return;
  }
  // An unknown cmd leaves this null and is noted as a problem, but the report is still unpacked
  // and added to the line.
  const Schema* schema = nullptr;
  if (cmd->integer == 641) schema = &kUserInfoPackageSchema;
  else if (cmd->integer == 631) schema = &kExceptionUploadPackageSchema;
  else Problem(line, "unknown cmd " + std::to_string(cmd->integer));
  std::optional<Bytes> plain = Gunzip(buffer->text);
  if (!plain) {
    Problem(line, "sBuffer is not gzip");
    return;
  }
  // Caught here and not in DecodeRequestBody, so that the message says "report: " and a damaged
  // report can be told from a damaged envelope.
  try {
    line["report"] = FieldsToJson(ReadFields(*plain), schema);
  } catch (const WireError& e) {
    Problem(line, std::string("report: ") + e.what());
  }
}

}  // namespace

// Wrong values, such as another version or servant name, are noted and decoding goes on; a missing
// layer returns the line as filled so far. Wire errors are caught, so the caller still gets an
// object with "problems" and "length".
Json::Value DecodeRequestBody(const Bytes& body) {
  Json::Value line(Json::objectValue);
  // Made up front so that a request without findings shows an empty list instead of lacking the
  // member.
  line["problems"] = Json::Value(Json::arrayValue);
  line["length"] = static_cast<Json::UInt64>(body.size());
  if (body.size() < 4) {
    Problem(line, "body shorter than its length prefix");
    return line;
  }
  // The prefix is big-endian and counts its own four bytes: a body of 300 bytes has to start with
  // 00 00 01 2C, as (1 << 8) | 44 is 300. A mismatch is noted without ending the decoding.
  uint32_t prefix = 0;
  for (int i = 0; i < 4; ++i) prefix = (prefix << 8) | static_cast<uint8_t>(body[static_cast<size_t>(i)]);
  if (prefix != body.size()) Problem(line, "length prefix " + std::to_string(prefix));
  try {
    std::map<unsigned, Node> packet = ReadFields(body, 4);
    for (unsigned tag = 1; tag <= 10; ++tag) {
      if (!packet.count(tag)) Problem(line, "packet field " + std::to_string(tag) + " missing");
    }
    const Node* version = Field(packet, 1, Node::kInt);
    const Node* servant = Field(packet, 5, Node::kText);
    const Node* func = Field(packet, 6, Node::kText);
    const Node* request_id = Field(packet, 4, Node::kInt);
    // A missing field fails these checks too, so a packet without its version gets two entries:
    // field 1 missing, and version not 2.
    if (!version || version->integer != 2) Problem(line, "packet version is not 2");
    if (!servant || servant->text != "QsvServer") Problem(line, "servant name is not QsvServer");
    if (!func || func->text != "sync") Problem(line, "function name is not sync");
    if (request_id) line["request_id"] = static_cast<Json::Int64>(request_id->integer);
    const Node* attributes = Field(packet, 7, Node::kBytes);
    if (!attributes) {
      Problem(line, "packet without its attributes");
      return line;
    }
    std::map<unsigned, Node> attr = ReadFields(attributes->text);
    const Node* map = Field(attr, 0, Node::kMap);
    // The size is tested before entries[0] is touched, so an empty map is reported and not
    // indexed. The check on "detail" below keeps the same order.
    if (!map || map->entries.size() != 1 || map->entries[0].first.text != "detail") {
      Problem(line, "attributes are not exactly \"detail\"");
      return line;
    }
    const Node& detail = map->entries[0].second;
    if (detail.kind != Node::kMap || detail.entries.size() != 1 ||
        detail.entries[0].first.text != "qsv.RequestPkg" || detail.entries[0].second.kind != Node::kBytes) {
      Problem(line, "\"detail\" does not hold one qsv.RequestPkg");
      return line;
    }
    std::map<unsigned, Node> wrapped = ReadFields(detail.entries[0].second.text);
    const Node* pkg = Field(wrapped, 0, Node::kStruct);
    if (!pkg || wrapped.size() != 1) {
      Problem(line, "qsv.RequestPkg is not a struct with tag 0");
      return line;
    }
    // Tag 4 is left out on purpose of the check: a package without it raises no problem here.
    for (unsigned tag : {0u, 1u, 2u, 3u, 5u, 6u, 7u}) {
      if (!pkg->fields.count(tag)) Problem(line, "required package field " + std::to_string(tag) + " missing");
    }
    // Stored before the report is opened, so the package's fields are in the line even if the
    // report cannot be read.
    line["package"] = FieldsToJson(pkg->fields, &kRequestPkgSchema);
    DecodeReport(pkg->fields, line);
  } catch (const WireError& e) {
    Problem(line, e.what());
  }
  return line;
}

std::optional<Bytes> Gzip(const Bytes& in) {
  z_stream z{};
  // For zlib, 31 means the largest window, 15, plus 16 for a gzip header and trailer. Gunzip
  // passes the same value and so refuses a bare zlib stream.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // deflateBound gives the worst-case size for these settings, which lets a single deflate call
  // with Z_FINISH complete the stream.
  Bytes out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<Bytes> Gunzip(const Bytes& in, size_t max_out) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  Bytes out;
  char chunk[16384];
  int status = Z_OK;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    size_t got = sizeof chunk - z.avail_out;
    out.append(chunk, got);
    // Leaves the loop at the end of the stream and on errors alike; the test after the loop
    // accepts only Z_STREAM_END. Bytes after the first gzip member are not looked at.
    if (status != Z_OK) break;
    if (got == 0 && z.avail_in == 0) break;  // a cut stream
    // Keeps a small input from growing without limit: out can pass max_out by at most one chunk.
    // The status is still Z_OK here, so the result is nullopt.
    if (out.size() > max_out) break;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<Bytes> DesEncrypt(const Bytes& in, const std::string& key) {
  // The legacy provider in a context of the stand-in's own.
  static OSSL_LIB_CTX* context = [] {
    // OpenSSL 3 keeps DES-CBC in the legacy provider. Loading a provider explicitly turns off the
    // automatic loading of the default one, so both are named. This runs once, and a failure is
    // kept as null for later calls.
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c && (!OSSL_PROVIDER_load(c, "legacy") || !OSSL_PROVIDER_load(c, "default"))) return (OSSL_LIB_CTX*)nullptr;
    return c;
  }();
  // The cipher reads eight bytes through a bare pointer, so a shorter key would be read past its
  // end. Bytes after the eighth are ignored.
  if (!context || key.size() < 8) return std::nullopt;
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(context, "DES-CBC", nullptr),
                                                                 &EVP_CIPHER_free);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (!cipher || !ctx || EVP_EncryptInit_ex2(ctx.get(), cipher.get(), k, k, nullptr) != 1) return std::nullopt;
  // Padding adds one to eight bytes, a full block when the input is already a multiple of 8: 24
  // bytes become 32. The 16 spare bytes cover that.
  Bytes out(in.size() + 16, '\0');
  int n = 0, last = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                        static_cast<int>(in.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + n, &last) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n + last));
  return out;
}

// Booleans travel as the integers 1 and 0. Tags rise from 0 to 11, and 5 and 6 are not written.
Bytes EncodeStrategy(const Json::Value& s) {
  Writer w;
  w.Int(0, s.get("enable", true).asBool() ? 1 : 0);
  w.Int(1, s.get("enableUserInfo", true).asBool() ? 1 : 0);
  w.Int(2, s.get("enableQuery", true).asBool() ? 1 : 0);
  w.Text(3, s.get("url", "").asString());
  w.Text(4, s.get("expUrl", "").asString());
  w.Int(7, s.get("strategylastUpdateTime", 0).asInt64());
  w.Text(8, s.get("httpsUrl", "").asString());
  w.Text(9, s.get("httpsExpUrl", "").asString());
  w.Int(10, s.get("eventRecordCount", 0).asInt64());
  w.Int(11, s.get("eventTimeInterval", 0).asInt64());
  return w.bytes();
}

Bytes EncodeResponseBody(const ResponseFields& f) {
  Writer pkg;
  pkg.StructBegin(0);
  pkg.Int(0, f.result);
  pkg.Int(1, f.cmd);
  // An unset buffer leaves tag 2 out, while an empty one is still written as a field.
  if (f.buffer) pkg.Data(2, *f.buffer);
  pkg.Text(3, f.gateway_ip);
  pkg.Int(4, f.server_time);
  pkg.Text(5, f.status);
  pkg.Text(6, f.vdid);
  pkg.StructEnd();

  Writer attributes;
  attributes.BytesMapMap(0, {{"detail", {{"qsv.ResponsePkg", pkg.bytes()}}}});

  Writer packet;
  // Holds the place of the length, which is known only once all fields are written.
  packet.Raw(Bytes(4, '\0'));
  packet.Int(1, 2);
  packet.Int(2, 0);
  packet.Int(3, 0);
  // Tag 4 is what DecodeRequestBody reads as the request id. Here it comes from the clock in
  // seconds and not from the request, so answers made within one second share it.
  packet.Int(4, static_cast<int64_t>(std::time(nullptr) - 978307200));
  packet.Text(5, "QsvServer");
  packet.Text(6, "sync");
  packet.Data(7, attributes.bytes());
  packet.Int(8, 0);
  packet.TextMap(9, {});
  packet.TextMap(10, {});
  Bytes& out = packet.bytes();
  // Writes the total size, these four bytes included, highest byte first: for 515 bytes the shifts
  // by 24, 16, 8 and 0 give 0, 0, 2 and 3. Overwriting in place leaves the size unchanged during
  // the loop.
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(out.size() >> (8 * (3 - i)));
  return out;
}

}  // namespace report_standin
