/*
 * Runs an HTTP server that answers "ok" by default, and turns the requests it has kept into
 * QosRecords. Records parses them anew at each call: ParsePost takes the JSON out of the multipart
 * frame and copies the report's id and its own fields. Requests arrive on their own time, so call
 * WaitForRecords before Records.
 */
#include "test_support/qos_collector.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>

#include "test_support/http_test_server.h"

namespace test_support {

namespace {

// The reporter puts these common fields before every event's own.
constexpr Json::ArrayIndex kCommonInts = 6;
// ParsePost starts its loops at these indexes, so they must change along with the reporter's
// common fields.
constexpr Json::ArrayIndex kCommonStrs = 3;

// The "pqos" field of a multipart post, JSON after its "pqos=" prefix.
bool ParsePost(const HttpRequestRecord& request, QosRecord* record) {
  const std::string type = request.Header("Content-Type");
  const std::string marker = "multipart/form-data; boundary=";
  if (type.compare(0, marker.size(), marker) != 0) return false;
  const std::string boundary = type.substr(marker.size());
  // The "pqos=" prefix counts as part of the head, so that what follows is JSON from its first
  // byte.
  const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"pqos\"\r\n\r\npqos=";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  const std::string& body = request.body;
  // The length check also keeps the subtraction below from wrapping around on a short body.
  if (body.size() < head.size() + tail.size() || body.compare(0, head.size(), head) != 0) return false;
  const std::string json = body.substr(head.size(), body.size() - head.size() - tail.size());
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) return false;
  const Json::Value& entry = root["Body"]["QOSRep"]["QosList"][0];
  const Json::Value& comm = entry["AppendDesc"]["Comm"];
  // A member missing from its object reads as null, so a report without QosID gives 0 and one
  // without lists gives no fields.
  record->qos_id = entry["QosID"].asInt();
  const Json::Value& ints = comm["IntList"];
  // A list of 8 integers yields its last 2; one of 6 or fewer yields none.
  for (Json::ArrayIndex i = kCommonInts; i < ints.size(); ++i) record->ints.push_back(ints[i].asInt());
  const Json::Value& strs = comm["StrList"];
  for (Json::ArrayIndex i = kCommonStrs; i < strs.size(); ++i) record->strs.push_back(strs[i].asString());
  return true;
}

}  // namespace

QosCollector::QosCollector() : server_(std::make_unique<HttpTestServer>()) {
  server_->SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("ok"); });
}

// Defaulted here, where HttpTestServer is a complete type, as the unique_ptr needs to delete it.
QosCollector::~QosCollector() = default;

std::string QosCollector::HostPort() const { return server_->HostPort(); }

std::vector<QosRecord> QosCollector::Records() const {
  std::vector<QosRecord> records;
  for (const HttpRequestRecord& request : server_->Requests()) {
    QosRecord record;
    if (!ParsePost(request, &record)) {
      // The test fails but the other requests are still read, so the result can be shorter than
      // the list of requests.
      ADD_FAILURE() << "not a QoS post: " << request.body;
      continue;
    }
    records.push_back(std::move(record));
  }
  return records;
}

bool QosCollector::WaitForRecords(std::size_t count, std::chrono::milliseconds deadline) const {
  // Counts requests, whether or not they parse as reports.
  return server_->WaitForRequests(count, deadline);
}

}  // namespace test_support
