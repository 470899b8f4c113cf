#include "journal.h"

#include "journal_file.h"

namespace cirrasdk_standin {
namespace {

void Append(const char* kind, const std::string& name, Json::Value fields) {
  // Never destroyed: SDK threads may still write while the process exits.
  static standin::JournalFile* journal = new standin::JournalFile("CIRRASDK_JOURNAL");
  fields[kind] = name;
  journal->Append(fields);
}

}  // namespace

void JournalCall(const std::string& name, Json::Value fields) { Append("call", name, std::move(fields)); }

void JournalCallback(const std::string& name, Json::Value fields) { Append("callback", name, std::move(fields)); }

}  // namespace cirrasdk_standin
