/*
 * Holds the table of operations the server answers, together with the rules that go with each row.
 * A request finds its row through FindByRequest, its POST body is held against that row by
 * CheckBody, and DefaultAnswer builds the plain reply that SetServiceResult may then alter.
 * Scripts refer to rows by name through FindByName. The table does not change once it is built, so
 * these functions share no changing state and need no lock.
 */
#include "operations.h"

#include <memory>

namespace webapi_standin {

const std::vector<Operation>& Operations() {
  // Built on the first call, which C++ makes thread-safe for a local static. The rows never change
  // afterwards, so the pointers FindByName and FindByRequest return stay valid while the program
  // runs. DefaultAnswer and Standin::Answer compare these names as text, so a renamed row has to
  // be renamed there too.
  static const std::vector<Operation> ops = {
      {"apply_free_time",
       "POST",
       "/api/vireo/rpc/vireo.CloudGamingServer.ApplyFreeCloudGamingTimeQualification",
       false,
       ResultAt::kResult,
       {{"game_id", Kind::kUnsigned}, {"znl_id", Kind::kUnsigned}, {"vireo_cloud_channel_id", Kind::kSigned}}},
      {"avail_status",
       "POST",
       "/api/vireo/rpc/vireo.CloudGamingServer.QueryUserCloudGamingAvailableStatus",
       false,
       ResultAt::kResult,
       {{"game_id", Kind::kString},
        {"znl_id", Kind::kString},
        {"client_type", Kind::kSigned},
        {"need_cloud_gaming_time", Kind::kBool}}},
      {"game_login_ticket",
       "POST",
       "/api/middle/clientapi/auth/get_game_login_ticket",
       false,
       ResultAt::kResult,
       {{"user_id", Kind::kString}, {"ct", Kind::kString}, {"dst_app_id", Kind::kString}}},
      {"get_profile",
       "POST",
       "/api/v1/orbion.tessera.game.GameProfile/GetGameProfile",
       true,
       ResultAt::kResultErrorCode,
       {{"game_id", Kind::kUnsigned}, {"from_src", Kind::kString, "ob_mac"}}},
      {"set_profile",
       "POST",
       "/api/v1/orbion.tessera.game.GameProfile/SetGameProfile",
       true,
       ResultAt::kResultErrorCode,
       {{"game_id", Kind::kUnsigned}, {"client_config", Kind::kString}, {"from_src", Kind::kString, "ob_mac"}}},
      {"judge_login",
       "POST",
       "/api/vireo/rpc/vireo.AntiAddictServer.JudgeLogin",
       false,
       ResultAt::kResult,
       {{"gameid", Kind::kUnsigned},
        {"znlid", Kind::kUnsigned},
        {"openid", Kind::kString},
        {"account_type", Kind::kSigned},
        {"need_certification", Kind::kBool},
        {"mappid", Kind::kUnsigned},
        {"clienttype", Kind::kUnsigned},
        {"from_src", Kind::kString, "mac"},
        {"uin", Kind::kString}}},
      {"third_id",
       "POST",
       "/api/middle/clientapi/auth/get_third_user_id",
       false,
       ResultAt::kDataResult,
       {{"user_id", Kind::kString}, {"ct", Kind::kString}}},
      {"upload_meta",
       "POST",
       "/api/stash/uploadFilemeta",
       false,
       ResultAt::kResult,
       {{"uin", Kind::kString},
        {"user_id", Kind::kString},
        {"time", Kind::kString},
        {"desc", Kind::kString},
        {"version", Kind::kString},
        {"game_id", Kind::kUnsigned},
        {"filename", Kind::kString},
        {"size", Kind::kSigned},
        {"feedback_id", Kind::kString},
        {"type", Kind::kString},
        {"ext", Kind::kString},
        {"childtype", Kind::kString}}},
      {"refresh_ticket",
       "POST",
       "/api/v1/orbion.platform.game.GameLauncher/RefreshGameLoginTicket",
       true,
       ResultAt::kResultErrorCode,
       {{"user_id", Kind::kUnsigned}, {"game_id", Kind::kUnsigned}, {"refresh_token", Kind::kString}}},
      {"confirm", "GET", "/confirm_offline_file", false, ResultAt::kResult, {}},
      {"stash_put", "PUT", kStashPrefix, false, ResultAt::kNone, {}},
  };
  return ops;
}

const Operation* FindByName(const std::string& name) {
  for (const Operation& op : Operations()) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

const Operation* FindByRequest(const std::string& method, const std::string& path) {
  for (const Operation& op : Operations()) {
    if (method != op.method) continue;
    // An upload path has to begin with the prefix and go on after it: PUT /stash/a.zip matches,
    // PUT /stash/ alone does not. For the other methods the whole path must be equal.
    if (method == "PUT" ? path.rfind(op.path, 0) == 0 && path.size() > std::string(op.path).size() : path == op.path) {
      return &op;
    }
  }
  return nullptr;
}

Json::Value DefaultAnswer(const Operation& op, const Json::Value& request) {
  const std::string name = op.name;
  Json::Value a(Json::objectValue);
  // kDataResult gets no code here, because the third_id branch below sets it along with its data.
  // Indexing a null Json::Value by key makes it an object, so nested members need no setup.
  if (op.result_at == ResultAt::kResult) a["result"] = 0;
  if (op.result_at == ResultAt::kResultErrorCode) a["result"]["error_code"] = 0;
  if (name == "avail_status") {
    Json::Value status(Json::objectValue);
    status["vireo_cloud_channel_id"] = 11005;
    status["cloud_channel_status"] = 1;
    a["game_status"].append(status);
    Json::Value time(Json::objectValue);
    time["vireo_cloud_channel_id"] = 11005;
    time["need_apply_free_time"] = false;
    a["user_cloud_gaming_time"].append(time);
  } else if (name == "judge_login") {
    a["is_real_name"] = 1;
    a["instructions"] = Json::Value(Json::arrayValue);
  } else if (name == "third_id") {
    Json::Value entry(Json::objectValue);
    entry["third_type"] = 1;
    entry["third_id"] = request.isObject() ? request.get("user_id", "").asString() : "";
    a["data"]["result"] = 0;
    a["data"]["user_id_list"].append(entry);
  } else if (name == "refresh_ticket") {
    a["game_login_ticket"]["client_key"] = "standin-client-key";
  } else if (name == "get_profile") {
    a["client_config"] = "";
  }
  return a;
}

// The answer must be an object or null. A result of 5 becomes {"result":5} for kResult,
// {"result":{"error_code":5}} for kResultErrorCode and {"data":{"result":5}} for kDataResult,
// while kNone drops it. Other members stay as they are.
void SetServiceResult(const Operation& op, const Json::Value& result, Json::Value* answer) {
  switch (op.result_at) {
    case ResultAt::kResult:
      (*answer)["result"] = result;
      break;
    case ResultAt::kResultErrorCode:
      (*answer)["result"]["error_code"] = result;
      break;
    case ResultAt::kDataResult:
      (*answer)["data"]["result"] = result;
      break;
    case ResultAt::kNone:
      break;
  }
}

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

namespace {

// The kind of a number depends on its value too: 5 passes as unsigned and as signed, -1 only as
// signed, 1.5 as neither. The isBool tests keep true from counting as a number.
bool HasKind(const Json::Value& v, Kind kind) {
  switch (kind) {
    case Kind::kUnsigned:
      return v.isIntegral() && v.isUInt64() && !v.isBool();
    case Kind::kSigned:
      return v.isIntegral() && v.isInt64() && !v.isBool();
    case Kind::kString:
      return v.isString();
    case Kind::kBool:
      return v.isBool();
  }
  return false;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kUnsigned:
      return "an unsigned number";
    case Kind::kSigned:
      return "a number";
    case Kind::kString:
      return "a string";
    case Kind::kBool:
      return "a boolean";
  }
  return "?";
}

}  // namespace

std::vector<std::string> CheckBody(const Operation& op, const std::string& raw, Json::Value* parsed) {
  std::vector<std::string> problems;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The object test has to come before the member checks, because isMember may not be called on an
  // array, a string or a number. This is the one problem that ends the check; later ones are
  // gathered so that one answer lists them together.
  if (!reader->parse(raw.data(), raw.data() + raw.size(), parsed, &errors) || !parsed->isObject()) {
    problems.push_back("body is not a JSON object");
    return problems;
  }
  // Writing the parsed value back and comparing the texts catches spaces, unsorted keys and
  // repeated keys in one step: {"b":1,"a":2} comes back as {"a":2,"b":1} and is reported.
  if (Compact(*parsed) != raw) problems.push_back("body is not compact JSON with sorted keys");
  for (const Member& m : op.members) {
    if (!parsed->isMember(m.name)) {
      problems.push_back(std::string("missing member ") + m.name);
      continue;
    }
    const Json::Value& v = (*parsed)[m.name];
    // The kind is tested first, so asString is reached only for a value of the right type, and a
    // member with a fixed value gets one problem, not two, when its type is wrong.
    if (!HasKind(v, m.kind)) {
      problems.push_back(std::string("member ") + m.name + " is not " + KindName(m.kind));
    } else if (m.fixed != nullptr && v.asString() != m.fixed) {
      problems.push_back(std::string("member ") + m.name + " is not \"" + m.fixed + "\"");
    }
  }
  for (const std::string& name : parsed->getMemberNames()) {
    bool known = false;
    for (const Member& m : op.members) known |= name == m.name;
    if (!known) problems.push_back("unexpected member " + name);
  }
  return problems;
}

}  // namespace webapi_standin
