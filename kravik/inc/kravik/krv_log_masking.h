#pragma once

// What the reporter's debug lines show of values that may be secrets: the
// store holds the service's strategy (with its encryption keys) and may
// hold tokens; a request address may carry credentials; an answer carries
// the strategy. Such a value is shown by its length and a short hash only.

#include <map>
#include <string>

#include "kravik/quor_structs.h"
#include "plist_value.h"

namespace kravik {

// True for names of secrets (compared without case): "key", a name ending
// in "_key" or "-key", or one holding "token", "ticket", "secret",
// "password", "authorization", "cookie", "credential", "jwt", "signkey",
// "enckey", "encpubkey" or "apikey".
bool KRVIsSecretName(const std::string& name);
// "<secret: {bytes} bytes, sha1 {first 8 hex digits}>" ("<secret: 0 bytes>"
// for nothing).
std::string KRVSecretSummary(const std::string& bytes);
// The same for bytes that are no secret by name but may hold one (an
// archive, an answer): "<data: {bytes} bytes, sha1 {8 hex digits}>".
std::string KRVDataSummary(const std::string& bytes);
// A stored value under `key` as a debug line shows it: a secret name hides
// the whole value; byte buffers (archives, which can hold keys) show only
// their length and hash; in dictionaries and lists, the same rules apply to
// each member.
std::string KRVLoggableValue(const std::string& key, const orbion_platform::plist::Value& value);
// An address with its user information and the values of query members of
// secret names hidden.
std::string KRVLoggableUrl(const std::string& url);
// Header fields, "name: value" a line, values of secret names hidden.
std::string KRVLoggableHeaders(const std::map<std::string, std::string>& headers);
// A strategy's description with its encryption keys hidden.
std::string KRVLoggableStrategy(KRVQsvStrategy strategy);

}  // namespace kravik
