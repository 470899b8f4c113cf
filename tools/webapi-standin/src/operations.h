#pragma once

// The operations the stand-in answers: the product web API's and the trace
// service's endpoints and the object-storage PUT, each with what its
// request must look like and what a successful answer holds.

#include <json/json.h>

#include <string>
#include <vector>

namespace webapi_standin {

// What a body member must be.
enum class Kind { kUnsigned, kSigned, kString, kBool };

struct Member {
  const char* name;
  Kind kind;
  const char* fixed = nullptr;  // a string member that must have this value
};

// Where a scripted service result goes in the answer body.
enum class ResultAt { kResult, kResultErrorCode, kDataResult, kNone };

struct Operation {
  const char* name;    // the script's name for it
  const char* method;  // "POST", "GET" or "PUT"
  const char* path;    // exact path; for the PUT, the prefix of the upload paths
  bool referer;        // the request carries the site's Referer (and others must not)
  ResultAt result_at;
  std::vector<Member> members;  // the JSON body, exactly these members (POST)
};

const std::vector<Operation>& Operations();
const Operation* FindByName(const std::string& name);
const Operation* FindByRequest(const std::string& method, const std::string& path);

// The prefix of the upload URLs the stand-in hands out.
constexpr char kStashPrefix[] = "/stash/";

// The answer of a successful call before the script's changes; `request`
// is the parsed body (null for GET and PUT).
Json::Value DefaultAnswer(const Operation& op, const Json::Value& request);

// Puts a service result where the operation's answers carry it.
void SetServiceResult(const Operation& op, const Json::Value& result, Json::Value* answer);

// Problems of a POST body against the operation's members: missing,
// unexpected or mistyped members, and a text that is not the compact,
// key-sorted JSON the client writes.
std::vector<std::string> CheckBody(const Operation& op, const std::string& raw, Json::Value* parsed);

// Compact JSON with sorted keys.
std::string Compact(const Json::Value& value);

}  // namespace webapi_standin
