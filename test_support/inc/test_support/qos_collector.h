#pragma once

// A QoS collector on 127.0.0.1 for tests of code that files QoS records:
// it accepts every post of a QoS reporter pointed at HostPort() and reads
// the record back out of it. A reporter posts in the background, so a test
// lets it finish (QosReporter::WaitForStop) before it looks.

#include <cstdint>
#include <string>
#include <vector>

#include "test_support/http_test_server.h"

namespace test_support {

// One posted record: its id and its whole integer and string lists, the
// reporter's common fields first.
struct QosPost {
  int32_t qos_id = 0;
  std::vector<int32_t> ints;
  std::vector<std::string> strs;
};

class QosCollector {
 public:
  QosCollector();

  // "127.0.0.1:<port>", for QosReporter::SetReportDomain.
  std::string HostPort() const { return server_.HostPort(); }
  // The records posted so far, in arrival order. A post that is not one
  // "pqos" field holding a report fails the test.
  std::vector<QosPost> Posts() const;

 private:
  HttpTestServer server_;
};

}  // namespace test_support
