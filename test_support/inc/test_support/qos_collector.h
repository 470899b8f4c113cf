#pragma once

// A QoS collector on 127.0.0.1 for tests of code that files QoS records:
// it accepts every post of a QoS reporter pointed at HostPort() and reads
// the record back out of it. A reporter posts in the background, so a test
// lets it finish (QosReporter::WaitForStop) or waits for the posts
// (WaitForRecords) before it looks.
//
// Threads: posts arrive on the server's connection threads; every reader
// takes the server's lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support/http_test_server.h"
#include "test_support/waiters.h"

namespace test_support {

// One posted record: its id and its integer and string lists.
struct QosPost {
  int32_t qos_id = 0;
  std::vector<int32_t> ints;
  std::vector<std::string> strs;
};
// A record with only the event's own fields (the reporter's common ones
// dropped).
using QosRecord = QosPost;

class QosCollector {
 public:
  QosCollector();

  // "127.0.0.1:<port>", for QosReporter::SetReportDomain.
  std::string HostPort() const { return server_.HostPort(); }
  // The records posted so far, in arrival order, whole: the reporter's
  // common fields first. A post that is not one "pqos" field holding a
  // report fails the test.
  std::vector<QosPost> Posts() const;
  // The same records with only the event's own fields.
  std::vector<QosRecord> Records() const;
  // Waits until at least `count` posts arrived; false on time-out.
  bool WaitForRecords(std::size_t count, std::chrono::milliseconds deadline = kWaitDeadline) const {
    return server_.WaitForRequests(count, deadline);
  }
  // Stops serving and joins the server's threads; later posts are refused.
  void Stop() { server_.Stop(); }

 private:
  HttpTestServer server_;
};

}  // namespace test_support
