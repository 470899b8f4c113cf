/*
 * Answers requests on the service path from a script and prints one JSON line for each. The
 * constructor registers Handle with the HTTP server; Handle has the body decoded, adds its own
 * findings on headers, method and query, picks the next scripted reply, lets MakeReply build it
 * and prints the line before returning. Findings do not alter the answer, which follows the
 * script. mutex_ guards the script, the position in it, the request counter and the output stream.
 * It is held only for short steps, and Print takes it itself, so Print must be called without it.
 */
#include "standin.h"

#include <chrono>
#include <regex>

#include "envelope.h"

namespace report_standin {

namespace {

constexpr const char* kHeaderNames[] = {"platformId", "prodId", "cmd", "appVer", "bundleId",
                                        "sdkVer",     "model",  "os",  "strategylastUpdateTime"};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Refuses unknown names so that a typo such as "delayms" fails when the script is set and does not
// quietly produce a default reply. Of the values, only strategy_form is checked.
bool CheckReply(const Json::Value& reply, std::string* error) {
  static const char* known[] = {"status",      "identifier", "no_identifier", "nstat",    "result",
                                "server_time", "gateway_ip", "vdid",          "status_text", "strategy",
                                "strategy_form", "strategy_cut", "raw_body",  "cut",      "no_length",
                                "delay_ms",    "hold",       "drop"};
  if (!reply.isObject()) {
    *error = "a reply is not an object";
    return false;
  }
  for (const std::string& name : reply.getMemberNames()) {
    if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
      *error = "unknown reply member " + name;
      return false;
    }
  }
  const Json::Value& form = reply["strategy_form"];
  if (!form.isNull() && form != "des" && form != "gzip" && form != "plain" && form != "cut") {
    *error = "strategy_form is one of des, gzip, plain, cut";
    return false;
  }
  return true;
}

}  // namespace

Standin::Standin(StandinOptions options, std::ostream& out) : options_(std::move(options)), out_(out) {
  test_support::HttpTestServer::Options server_options;
  server_options.tls = options_.tls || !options_.cert_file.empty();
  server_options.cert_file = options_.cert_file;
  server_options.key_file = options_.key_file;
  server_options.port = options_.port;
  server_ = std::make_unique<test_support::HttpTestServer>(server_options);
  // The handler uses this object through a bare pointer, so the object must stay in place until
  // the server has stopped.
  server_->SetHandler(kServicePath, [this](const test_support::HttpRequestRecord& r) { return Handle(r); });
}

// Stops the server while the members that Handle uses still exist. After an explicit Stop this
// calls the server's Stop a second time.
Standin::~Standin() { Stop(); }

void Standin::Stop() { server_->Stop(); }

// Takes a list, a single reply or null; null and an empty list both mean the default answer for
// each request.
bool Standin::SetScript(const Json::Value& script, std::string* error) {
  std::vector<Json::Value> replies;
  if (script.isArray()) {
    for (const Json::Value& r : script) replies.push_back(r);
  } else if (!script.isNull()) {
    replies.push_back(script);
  }
  // All replies are checked before the lock is taken and anything is replaced, so a refused script
  // leaves the former one in force.
  for (const Json::Value& r : replies) {
    if (!CheckReply(r, error)) return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  replies_ = std::move(replies);
  // A new script starts at its first reply, while the request counter seq_ runs on.
  next_ = 0;
  return true;
}

Json::Value Standin::ListeningLine() const {
  Json::Value line(Json::objectValue);
  line["event"] = "listening";
  // Asked of the server and not taken from the options, so that an ephemeral port appears with its
  // real number.
  line["port"] = server_->port();
  line["url"] = server_->BaseUrl();
  if (!server_->CaFile().empty()) line["ca_file"] = server_->CaFile();
  return line;
}

void Standin::Print(const Json::Value& line) {
  Json::StreamWriterBuilder builder;
  // Without indentation the writer puts the whole value on one line, which readers of one line per
  // event need. The std::endl below also flushes, so a reader on a pipe gets the line at once.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << Json::writeString(builder, line) << std::endl;
}

test_support::HttpReply Standin::MakeReply(const Json::Value& r, Json::Value* summary) {
  test_support::HttpReply reply;
  reply.status = r.get("status", 200).asInt();
  reply.headers.emplace_back("Content-Type", "application/octet-stream");
  if (!r.get("no_identifier", false).asBool()) {
    reply.headers.emplace_back("Kravik-Version", r.get("identifier", "kravik/1.0").asString());
  }
  *summary = Json::Value(Json::objectValue);
  (*summary)["status"] = reply.status;
  // The first match decides the body: nstat leaves it empty, raw_body comes next, and a response
  // package is built only without both. A "strategy" beside "nstat" therefore has no effect.
  if (r.isMember("nstat")) {
    // toStyledString ends its text with a newline, so the number 7 gives "7\n"; the next line
    // takes that off, as a header value must not contain a line break.
    reply.headers.emplace_back("nstat", r["nstat"].isString() ? r["nstat"].asString() : r["nstat"].toStyledString());
    if (reply.headers.back().second.back() == '\n') reply.headers.back().second.pop_back();
    (*summary)["nstat"] = reply.headers.back().second;
  } else if (r.isMember("raw_body")) {
    reply.body = r["raw_body"].asString();
  } else {
    ResponseFields f;
    f.result = r.get("result", 0).asInt64();
    f.server_time = r.get("server_time", static_cast<Json::Int64>(NowMs())).asInt64();
    f.gateway_ip = r.get("gateway_ip", "").asString();
    f.vdid = r.get("vdid", "").asString();
    f.status = r.get("status_text", "").asString();
    (*summary)["result"] = static_cast<Json::Int64>(f.result);
    if (r.isMember("strategy")) {
      Bytes fields = EncodeStrategy(r["strategy"]);
      std::string form = r.get("strategy_form", "des").asString();
      std::optional<Bytes> buffer = fields;
      if (form != "plain") buffer = Gzip(fields);
      if (buffer && form == "cut") {
        // The cap keeps the subtraction from wrapping when strategy_cut exceeds the buffer. The
        // default of 8 removes exactly the gzip trailer, its checksum and length. As the cut comes
        // before DES, the cipher text itself is whole: 100 bytes become 92 and are padded to 96,
        // and only the gzip inside is incomplete.
        size_t cut = std::min<size_t>(buffer->size(), r.get("strategy_cut", 8).asUInt());
        buffer->resize(buffer->size() - cut);
      }
      if (buffer && (form == "des" || form == "cut")) buffer = DesEncrypt(*buffer, kStrategyKey);
      f.cmd = 510;
      f.buffer = buffer.value_or(Bytes());
      (*summary)["strategy"] = form;
    }
    reply.body = EncodeResponseBody(f);
  }
  // Applies to the finished body, so the length prefix of a response package still states the full
  // size.
  if (r.isMember("cut")) {
    reply.body_cut = r["cut"].asUInt();
    (*summary)["cut"] = r["cut"];
  }
  reply.omit_content_length = r.get("no_length", false).asBool();
  reply.delay = std::chrono::milliseconds(r.get("delay_ms", 0).asInt());
  reply.hold_open = r.get("hold", false).asBool();
  reply.drop = r.get("drop", false).asBool();
  for (const char* name : {"delay_ms", "hold", "drop", "no_length", "no_identifier"}) {
    if (r.isMember(name)) (*summary)[name] = r[name];
  }
  return reply;
}

test_support::HttpReply Standin::Handle(const test_support::HttpRequestRecord& request) {
  Json::Value line = DecodeRequestBody(request.body);
  line["event"] = "request";
  line["method"] = request.method;
  Json::Value headers(Json::objectValue);
  for (const char* name : kHeaderNames) {
    if (!request.HasHeader(name)) line["problems"].append(std::string("header ") + name + " missing");
    headers[name] = request.Header(name);
  }
  line["headers"] = headers;
  if (request.method != "POST") line["problems"].append("method is not POST");
  // regex_match has to cover the whole query, so lower-case hex digits or a further parameter are
  // reported as well. The pattern is compiled once, on the first request.
  static const std::regex aid("aid=[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  if (!std::regex_match(request.query, aid)) line["problems"].append("query is not aid=<UUID>");
  if (request.tls && request.Header("tls") != "1") line["problems"].append("header tls is not 1");

  Json::Value script_reply(Json::objectValue);
  {
    // The number and the reply are taken under one lock, so with concurrent requests the order of
    // "seq" is also the order of the replies.
    std::lock_guard<std::mutex> lock(mutex_);
    line["seq"] = static_cast<Json::UInt64>(++seq_);
    if (!replies_.empty()) {
      // The last reply repeats: with three replies, next_ values of 0, 1, 2 and 3 pick 0, 1, 2 and
      // 2. With no replies the empty object stays, and MakeReply's defaults give status 200 and
      // result 0.
      script_reply = replies_[std::min(next_, replies_.size() - 1)];
      ++next_;
    }
  }
  Json::Value summary;
  test_support::HttpReply reply = MakeReply(script_reply, &summary);
  line["answer"] = summary;
  // Printed before the reply is handed back to the server, so a client that has its answer can
  // already find the line.
  Print(line);
  return reply;
}

}  // namespace report_standin
