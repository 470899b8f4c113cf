/*
 * Answers posts with "ok" by default and reads them back as reports in two forms: Posts gives the
 * full integer and string lists, and Records the same lists without the common fields at their
 * start. Both go through the server's kept requests anew at each call. A request with a bad frame,
 * prefix or JSON fails the test and is left out, so there can be fewer results than requests.
 */
#include "test_support/qos_collector.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>

namespace test_support {
namespace {

// The reporter puts these common fields before every record's own.
constexpr std::size_t kCommonInts = 6;
// Both are std::size_t because std::min in Records needs the same type as size() returns.
constexpr std::size_t kCommonStrs = 3;

// The text of the multipart field "pqos" of a post; empty, and the test
// failed, unless the body is exactly that one field.
std::string PqosField(const HttpRequestRecord& request) {
  const std::string type = request.Header("Content-Type");
  const std::string marker = "multipart/form-data; boundary=";
  if (type.compare(0, marker.size(), marker) != 0) {
    ADD_FAILURE() << "not a multipart post: " << type;
    return {};
  }
  const std::string boundary = type.substr(marker.size());
  const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"pqos\"\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  const std::string& body = request.body;
  // The length test must come first: on a body shorter than the tail, body.size() - tail.size()
  // would wrap around and compare would throw.
  if (body.size() < head.size() + tail.size() || body.compare(0, head.size(), head) != 0 ||
      body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
    ADD_FAILURE() << "not a single pqos field:\n" << body;
    return {};
  }
  return body.substr(head.size(), body.size() - head.size() - tail.size());
}

}  // namespace

QosCollector::QosCollector() {
  server_.SetDefaultHandler([](const HttpRequestRecord&) { return HttpReply::Ok("ok"); });
}

std::vector<QosPost> QosCollector::Posts() const {
  std::vector<QosPost> posts;
  for (const HttpRequestRecord& request : server_.Requests()) {
    const std::string field = PqosField(request);
    const std::string prefix = "pqos=";
    // The empty string that PqosField returns for a bad frame ends up here too, so such a request
    // adds two failures and is skipped.
    if (field.compare(0, prefix.size(), prefix) != 0) {
      ADD_FAILURE() << "the pqos field does not start with pqos=: " << field;
      continue;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string error;
    const std::string json = field.substr(prefix.size());
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &error)) {
      ADD_FAILURE() << "the report is not JSON: " << error;
      continue;
    }
    // Members missing from their object read as null: the id becomes 0 and the lists stay empty.
    const Json::Value& qos = root["Body"]["QOSRep"]["QosList"][0];
    QosPost post;
    post.qos_id = qos["QosID"].asInt();
    for (const Json::Value& v : qos["AppendDesc"]["Comm"]["IntList"]) post.ints.push_back(v.asInt());
    for (const Json::Value& v : qos["AppendDesc"]["Comm"]["StrList"]) post.strs.push_back(v.asString());
    posts.push_back(std::move(post));
  }
  return posts;
}

std::vector<QosRecord> QosCollector::Records() const {
  // A vector does not convert to a vector of another type, so QosRecord and QosPost must name the
  // same type.
  std::vector<QosRecord> records = Posts();
  for (QosRecord& record : records) {
    // The minimum keeps erase inside the list: of 8 integers the first 6 go and 2 stay, and of 4
    // all go.
    record.ints.erase(record.ints.begin(), record.ints.begin() + std::min(kCommonInts, record.ints.size()));
    record.strs.erase(record.strs.begin(), record.strs.begin() + std::min(kCommonStrs, record.strs.size()));
  }
  return records;
}

}  // namespace test_support
