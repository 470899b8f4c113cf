#pragma once

// A QoS collector on 127.0.0.1 for tests of code that reports QoS events:
// it accepts the reporter's posts and reads each one back into the event's
// own fields (the record's integers and texts after the reporter's common
// ones). Point the reporter at HostPort().
//
// Threads: posts arrive on the server's connection threads; every reader
// takes the collector's lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "test_support/waiters.h"

namespace test_support {

class HttpTestServer;

struct QosRecord {
  int32_t qos_id = 0;
  std::vector<int32_t> ints;      // the event's integers, in order
  std::vector<std::string> strs;  // the event's texts, in order
};

class QosCollector {
 public:
  QosCollector();
  ~QosCollector();
  QosCollector(const QosCollector&) = delete;
  QosCollector& operator=(const QosCollector&) = delete;

  // "127.0.0.1:<port>"
  std::string HostPort() const;
  // Every record posted so far, in arrival order; a post that is not one
  // QoS record fails the test.
  std::vector<QosRecord> Records() const;
  // Waits until at least `count` records arrived; false on time-out.
  bool WaitForRecords(std::size_t count, std::chrono::milliseconds deadline = kWaitDeadline) const;

 private:
  std::unique_ptr<HttpTestServer> server_;
};

}  // namespace test_support
