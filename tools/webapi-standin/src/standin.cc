/*
 * Handles the test server's requests and keeps the state that links one call to the next. Handle
 * passes the two control paths to HandleControl and puts other known operations through
 * CheckUpload or CheckWebCall; only a request without problems reaches Answer and uses up a
 * scripted reply. The upload calls build on one another: upload_meta records signing values for a
 * path, the PUT is checked against them and records a file name, and confirm looks for that name.
 * This state is guarded by mutex_, which Print takes as well, so it must not be held when
 * printing.
 */
#include "standin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <regex>
#include <stdexcept>

#include "operations.h"

namespace webapi_standin {
namespace {

using test_support::HttpReply;
using test_support::HttpRequestRecord;

constexpr char kControlScript[] = "/_standin/script";
constexpr char kControlReset[] = "/_standin/reset";

bool ParseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors);
}

// A reply entry of the script: an object of the known fields.
bool IsReplyValid(const Json::Value& r, std::string* error) {
  // Refusing unknown names makes a misspelt field fail when the script is set, where Answer would
  // simply not look at it. A field newly read by Answer must be added here too.
  static const std::set<std::string> kFields = {"status", "result", "merge", "body", "raw", "bad_json", "delay_ms",
                                                "hold"};
  if (!r.isObject()) {
    *error = "a reply must be an object";
    return false;
  }
  for (const std::string& name : r.getMemberNames()) {
    if (kFields.count(name) == 0) {
      *error = "unknown reply field " + name;
      return false;
    }
  }
  if (r.isMember("status") && !(r["status"].isInt() && r["status"].asInt() >= 100 && r["status"].asInt() <= 599)) {
    *error = "status must be an HTTP status";
    return false;
  }
  if (r.isMember("merge") && !r["merge"].isObject()) {
    *error = "merge must be an object";
    return false;
  }
  if (r.isMember("raw") && !r["raw"].isString()) {
    *error = "raw must be a string";
    return false;
  }
  if (r.isMember("delay_ms") && !(r["delay_ms"].isInt() && r["delay_ms"].asInt() >= 0)) {
    *error = "delay_ms must be a number of milliseconds";
    return false;
  }
  return true;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits: %41 becomes A, while %4 at the end and %zz are copied as
    // they stand. The test also keeps std::stoi from throwing.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t at = 0;
  while (at < query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    // Pairs are split before they are decoded, so a %26 or %3D inside a value does not cut it.
    // Only the first equals sign divides: a=1&b&c=x=y gives a with 1, b with nothing and c with
    // x=y.
    std::string pair = query.substr(at, end - at);
    size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      pairs.emplace_back(PercentDecode(pair), "");
    } else {
      pairs.emplace_back(PercentDecode(pair.substr(0, eq)), PercentDecode(pair.substr(eq + 1)));
    }
    at = end + 1;
  }
  return pairs;
}

// File names become safe path components.
std::string SafeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    out += ok ? c : '_';
  }
  // Slashes are already underscores here; this changes the names that would still be special, such
  // as an empty one, a single dot or two dots. For example, "../a b" becomes "_.._a_b".
  if (out.empty() || out[0] == '.') out = "_" + out;
  return out;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. After an
    // error the final comparison reports failure.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == bytes.size();
}

Json::Value ProblemList(const std::vector<std::string>& problems) {
  Json::Value list(Json::arrayValue);
  for (const std::string& p : problems) list.append(p);
  return list;
}

}  // namespace

Standin::Standin(StandinOptions options, std::ostream& out) : options_(std::move(options)), out_(out) {
  // The parameter has been moved from, so settings are read from options_. The server is created
  // in the body because its handler uses mutex_ and the maps, which are declared after server_ and
  // have to exist first.
  test_support::HttpTestServer::Options server_options;
  server_options.tls = options_.tls;
  server_options.cert_file = options_.cert_file;
  server_options.key_file = options_.key_file;
  server_options.port = options_.port;
  server_ = std::make_unique<test_support::HttpTestServer>(server_options);
  server_->SetDefaultHandler([this](const HttpRequestRecord& request) { return Handle(request); });
}

// Members are destroyed in reverse order of declaration, so mutex_ and the maps would go before
// server_. Stopping here comes ahead of that, while the state the handler uses still exists.
Standin::~Standin() { Stop(); }

void Standin::Stop() { server_->Stop(); }

Json::Value Standin::ListeningLine() const {
  Json::Value line(Json::objectValue);
  line["event"] = "listening";
  line["port"] = port();
  line["url"] = BaseUrl();
  if (options_.tls) line["ca_file"] = CaFile();
  return line;
}

void Standin::Print(const Json::Value& line) {
  // Keeps lines from different threads whole. mutex_ is not recursive, so a caller that already
  // holds it would deadlock.
  std::lock_guard<std::mutex> guard(mutex_);
  out_ << Compact(line) << "\n" << std::flush;
}

bool Standin::SetScript(const Json::Value& script, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!script.isObject()) {
    *error = "a script is a JSON object of operation names";
    return false;
  }
  // New turns are collected here and moved into script_ only after every entry has passed, so a
  // mistake in the last one leaves the running script as it was.
  std::map<std::string, Turns> changes;
  for (const std::string& name : script.getMemberNames()) {
    if (FindByName(name) == nullptr) {
      *error = "unknown operation " + name;
      return false;
    }
    const Json::Value& entry = script[name];
    Turns turns;
    if (entry.isArray()) {
      for (const Json::Value& r : entry) turns.replies.push_back(r);
    } else {
      turns.replies.push_back(entry);
    }
    if (turns.replies.empty()) {
      *error = name + ": an empty list of replies";
      return false;
    }
    for (const Json::Value& r : turns.replies) {
      if (!IsReplyValid(r, error)) {
        *error = name + ": " + *error;
        return false;
      }
    }
    changes[name] = std::move(turns);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // Fresh turns start at next 0, so naming an operation again restarts its list.
  for (auto& [name, turns] : changes) script_[name] = std::move(turns);
  return true;
}

// Only the replies go; issued uploads, arrived packages and stored profiles stay.
void Standin::ResetScript() {
  std::lock_guard<std::mutex> guard(mutex_);
  script_.clear();
}

Json::Value Standin::NextReply(const std::string& op) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = script_.find(op);
  if (it == script_.end()) return Json::Value(Json::objectValue);
  Turns& t = it->second;
  // With two replies, successive calls get index 0, 1, 1 and so on. The subtraction cannot wrap,
  // because SetScript refuses an empty list. The caller gets a copy made under the lock, since a
  // reset may erase the entry right afterwards.
  const Json::Value& r = t.replies[std::min(t.next, t.replies.size() - 1)];
  ++t.next;
  return r;
}

HttpReply Standin::HandleControl(const HttpRequestRecord& request) {
  Json::Value line(Json::objectValue);
  line["seq"] = Json::UInt64(++seq_);
  line["control"] = request.path;
  HttpReply reply;
  if (request.method != "POST") {
    reply = HttpReply::Status(405, "{\"error\":\"POST only\"}");
  } else if (request.path == kControlReset) {
    ResetScript();
    reply = HttpReply::Ok("{\"ok\":true}", "application/json");
  } else {
    Json::Value script;
    std::string error = "the body is not JSON";
    if (ParseJson(request.body, &script) && SetScript(script, &error)) {
      reply = HttpReply::Ok("{\"ok\":true}", "application/json");
    } else {
      Json::Value e(Json::objectValue);
      e["error"] = error;
      reply = HttpReply::Status(400, Compact(e));
      line["error"] = error;
    }
  }
  line["status"] = reply.status;
  Print(line);
  return reply;
}

HttpReply Standin::Handle(const HttpRequestRecord& request) {
  if (request.path == kControlScript || request.path == kControlReset) return HandleControl(request);

  const Operation* op = FindByRequest(request.method, request.path);
  Json::Value line(Json::objectValue);
  // Control requests draw from the same counter. The number must be in the line before Answer
  // runs, which reads it back to build the signing key.
  line["seq"] = Json::UInt64(++seq_);
  line["op"] = op != nullptr ? op->name : "unknown";
  line["method"] = request.method;
  line["path"] = request.path;
  line["query"] = request.query;
  if (request.HasHeader("Cookie")) line["cookie"] = request.Header("Cookie");
  if (request.HasHeader("Referer")) line["referer"] = request.Header("Referer");

  if (op == nullptr) {
    line["status"] = 404;
    Print(line);
    return HttpReply::Status(404, "{\"error\":\"no such operation\"}");
  }

  Json::Value body;
  std::vector<std::string> problems;
  int refusal = 400;
  if (std::string(op->method) == "PUT") {
    problems = CheckUpload(request, &line);
    // The storage's own answer to a bad signature.
    refusal = 403;
  } else {
    problems = CheckWebCall(*op, request, &body, &line);
  }

  HttpReply reply;
  if (!problems.empty()) {
    Json::Value e(Json::objectValue);
    e["error"] = ProblemList(problems);
    reply = HttpReply::Status(refusal, Compact(e));
    line["problems"] = ProblemList(problems);
  } else {
    reply = Answer(*op, request, body, &line);
  }
  line["status"] = reply.status;
  Print(line);
  return reply;
}

std::vector<std::string> Standin::CheckWebCall(const Operation& op, const HttpRequestRecord& request,
                                               Json::Value* body, Json::Value* line) {
  std::vector<std::string> problems;
  // regex_match needs the whole header to fit: znl_id=12;znl_ticket=abc passes, but a space after
  // the semicolon or another cookie in front does not.
  static const std::regex kCookie("znl_id=[0-9]+;znl_ticket=.*");
  if (!request.HasHeader("Cookie")) {
    problems.push_back("no cookie");
  } else if (!std::regex_match(request.Header("Cookie"), kCookie)) {
    problems.push_back("cookie is not znl_id=<number>;znl_ticket=<ticket>");
  }
  if (request.Header("Content-Type") != "application/json;charset=utf-8") {
    problems.push_back("content type is not application/json;charset=utf-8");
  }
  const std::string referer = Scheme() + request.Header("Host") + "/";
  if (op.referer && request.Header("Referer") != referer) problems.push_back("Referer is not " + referer);
  if (!op.referer && request.HasHeader("Referer")) problems.push_back("unexpected Referer");

  if (std::string(op.method) == "POST") {
    auto found = CheckBody(op, request.body, body);
    problems.insert(problems.end(), found.begin(), found.end());
    (*line)["body"] = body->isNull() ? Json::Value(request.body) : *body;
  } else {
    // The confirmation of an uploaded package.
    Json::Value q(Json::objectValue);
    for (const auto& [k, v] : ParseQuery(request.query)) q[k] = v;
    (*line)["params"] = q;
    for (const char* key : {"uin", "id", "file_name", "upload", "app_id", "type"}) {
      if (!q.isMember(key)) problems.push_back(std::string("query lacks ") + key);
    }
    // A missing upload or type is reported twice, once as lacking and once as wrong, because get
    // falls back to a default that does not match.
    if (q.get("upload", "").asString() != "1") problems.push_back("upload is not 1");
    if (q.get("type", "").asString() != "2") problems.push_back("type is not 2");
    const std::string file_name = q.get("file_name", "").asString();
    std::lock_guard<std::mutex> guard(mutex_);
    // The name is matched without .zip, which Answer strips before storing: upload_meta for pkg1
    // issues /stash/pkg1.zip, its PUT stores pkg1, and the confirmation asks for pkg1.
    if (!file_name.empty() && uploaded_.count(file_name) == 0) {
      problems.push_back("no package " + file_name + " arrived");
    }
  }
  return problems;
}

std::vector<std::string> Standin::CheckUpload(const HttpRequestRecord& request, Json::Value* line) {
  std::vector<std::string> problems;
  (*line)["bytes"] = Json::UInt64(request.body.size());
  (*line)["content_length_line"] = request.Header("content_length");
  if (request.HasHeader("Cookie")) problems.push_back("the upload carries a cookie");
  if (request.Header("content_length") != std::to_string(request.body.size())) {
    problems.push_back("content_length line differs from the body's length");
  }
  IssuedSignature issued;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = issued_.find(request.path);
    if (it == issued_.end()) {
      problems.push_back("no upload was issued for " + request.path);
      // Without issued values there is nothing to compute a signature from, so the check ends here
      // and the line gets no signature_ok.
      return problems;
    }
    issued = it->second;
  }
  // The values are positional and must follow the order of PutRequest's fields; several are
  // strings, so a swap would still compile.
  PutRequest put{request.target, request.Header("Host"), request.Header("Content-Type"),
                 request.Header("authorization"), request.body.size()};
  auto found = CheckAuthorization(put, issued, options_.secret_id);
  (*line)["signature_ok"] = found.empty();
  problems.insert(problems.end(), found.begin(), found.end());
  return problems;
}

HttpReply Standin::Answer(const Operation& op, const HttpRequestRecord& request, const Json::Value& body,
                          Json::Value* line) {
  const std::string name = op.name;
  // Call this once per request, since it moves the turn on. It takes mutex_ itself, so it has to
  // come before the guards below.
  const Json::Value scripted = NextReply(name);
  const int status = scripted.get("status", 200).asInt();
  Json::Value answer = DefaultAnswer(op, body);

  // The operations with state of their own.
  if (name == "upload_meta") {
    std::string path = std::string(kStashPrefix) + SafeName(body["filename"].asString()) + ".zip";
    const auto now = std::time(nullptr);
    // The seq number makes the key differ from one issue to the next. The time window is an hour:
    // a now of 1000 gives "1000;4600".
    IssuedSignature issued{"standin-signkey-" + std::to_string((*line)["seq"].asUInt64()),
                           std::to_string(now) + ";" + std::to_string(now + 3600)};
    answer["url"] = Scheme() + request.Header("Host") + path;
    answer["signkey"] = issued.sign_key;
    answer["signtime"] = issued.sign_time;
    std::lock_guard<std::mutex> guard(mutex_);
    // CheckUpload looks the values up by this path. Asking again for the same file name replaces
    // them, and a PUT signed with the old ones no longer matches.
    issued_[path] = issued;
  } else if (name == "get_profile") {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = profiles_.find(body["game_id"].asUInt64());
    if (it != profiles_.end()) answer["client_config"] = it->second;
  } else if (name == "set_profile" && status == 200) {
    // The config is stored only under HTTP status 200; a scripted service result does not prevent
    // it.
    std::lock_guard<std::mutex> guard(mutex_);
    profiles_[body["game_id"].asUInt64()] = body["client_config"].asString();
  } else if (name == "stash_put" && status == 200) {
    const std::string base = request.path.substr(request.path.rfind('/') + 1);
    if (!options_.upload_dir.empty()) {
      // The file is written before the lock is taken. A failed write does not change the reply, it
      // only leaves saved out of the line.
      const std::string saved = options_.upload_dir + "/" + SafeName(base);
      if (WriteWholeFile(saved, request.body)) (*line)["saved"] = saved;
    }
    const bool zip = base.size() > 4 && base.compare(base.size() - 4, 4, ".zip") == 0;
    std::lock_guard<std::mutex> guard(mutex_);
    uploaded_.insert(zip ? base.substr(0, base.size() - 4) : base);
  }

  // From here each step overrides the ones before it, in the order result, merge, body, raw,
  // bad_json. The status, delay_ms and hold apply whichever text wins.
  if (scripted.isMember("result")) SetServiceResult(op, scripted["result"], &answer);
  if (scripted.isMember("merge")) {
    // Whole top-level members are replaced: merging {"result":{"x":1}} drops an error_code that
    // was there.
    for (const std::string& key : scripted["merge"].getMemberNames()) answer[key] = scripted["merge"][key];
  }
  if (scripted.isMember("body")) answer = scripted["body"];
  // The storage answers a stored package with an empty body.
  std::string text = name == "stash_put" && !scripted.isMember("body") ? "" : Compact(answer);
  if (scripted.isMember("raw")) text = scripted["raw"].asString();
  if (scripted.get("bad_json", false).asBool()) text = "this is not JSON {";

  HttpReply reply = HttpReply::Status(status, text);
  if (!text.empty()) reply.With("Content-Type", "application/json");
  reply.delay = std::chrono::milliseconds(scripted.get("delay_ms", 0).asInt());
  reply.hold_open = scripted.get("hold", false).asBool();
  (*line)["reply"] = reply.hold_open ? Json::Value("(held open)") : Json::Value(text);
  return reply;
}

}  // namespace webapi_standin
