#pragma once

// QoS records and the process-wide reporter. A caller fills a QosDataBase
// and hands it to QosReporter::Instance().Report(); the reporter merges it
// with the common fields of the process into one fixed QOSREP, logs a dump
// of it and hands a copy to its upload worker (QosHttpHandler), which posts
// it in the background.
//
// Report and the setters may be called from any thread: one lock guards
// the working record and the common fields, so every posted record holds
// exactly one report's data.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace common {

// A QoS event as the caller builds it.
struct QosDataBase {
  std::vector<int32_t> int_list;
  std::vector<std::string> str_list;
  int32_t qos_id = 0;

  void push_int(int32_t value) { int_list.push_back(value); }
  void push_str(std::string text) { str_list.push_back(std::move(text)); }
};

// The fixed record that is queued and posted. Its capacity is a hard
// limit, common fields included: what does not fit is dropped.
struct QOSREP {
  static constexpr int kMaxInts = 30;
  static constexpr int kMaxStrs = 10;
  static constexpr int kStrSlot = 128;  // 127 bytes of text and a NUL

  int32_t QosID = 0;
  int32_t IntNum = 0;
  int32_t IntList[kMaxInts] = {};
  int32_t StrNum = 0;
  char StrList[kMaxStrs][kStrSlot] = {};
};

// The text of one StrList slot: its bytes up to the NUL, at most 127.
std::string QosSlotText(const char (&slot)[QOSREP::kStrSlot]);

// The readable dump written into the log: a line end, then
// "===qos begin===", "qos id = N", "IntI=V" and "strJ=T" lines and
// "===qos end===", each ended by a line end.
std::ostream& operator<<(std::ostream& out, const QOSREP& record);

enum class ClientMode : int32_t {
  kHttp = 1,     // report over HTTP (the default)
  kOffline = 2,  // keep records in the in-memory offline store
};

class QosReporter {
 public:
  static QosReporter& Instance();

  // The collector endpoint: "host:port" (plain HTTP) or an http(s) URL.
  void SetReportDomain(const std::string& domain);
  // Common integers 0 and 1: the low and high 32 bits of the version, each
  // with its two 16-bit halves exchanged (5 gives 327680 and 0).
  void SetVer(uint64_t version);
  // Common strings 0, 1 and 2, each cut to 127 bytes.
  void SetExtendField(const std::string& text);
  void SetSessionField(const std::string& text);
  void SetUid(const std::string& text);
  // Common integer 5; -1 until set.
  void SetInbar(int32_t value);
  void SetQosId(int32_t id);
  void AddCommonInt(int32_t value);
  void AddCommonString(const std::string& text);
  void GetPubData(std::vector<int32_t>& ints, std::vector<std::string>& strings);

  // Merges the event into the working record and hands a copy to the
  // upload worker. False when the record was not queued for sending.
  bool Report(const QosDataBase& data);

  void SetClientMode(ClientMode mode);
  // Re-reports the records kept in offline mode, then forgets them.
  void ReportOfflineQosData();
  // The upload worker's WaitForStop.
  bool WaitForStop(uint32_t ms);
  void Finalize();

  // A reporter of its own, for tests; the client uses Instance().
  QosReporter();
  ~QosReporter();
  QosReporter(const QosReporter&) = delete;
  QosReporter& operator=(const QosReporter&) = delete;

 private:
  class Pimpl;
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace common
