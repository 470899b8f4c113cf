/*
 * Builds QoS records and passes them to an HTTP worker, or keeps them as JSON in memory while the
 * client is offline. One shared record carries the common fields at the front of its integer and
 * string lists; the setters fill these ahead of time, and Report puts the clock, the id and its
 * own data in with them. Online, a copy of the record goes to the worker after the lock is
 * released. Offline, the record joins a JSON array, which ReportOfflineQosData later empties and
 * sends entry by entry.
 */
#include "qos_command.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>

#include "log_utils.h"
#include "qos_http_handler.h"

namespace common {
namespace {

// Integers 0 to 5 have fixed uses: 0 and 1 the version, 2 and 3 the clock, 4 the qos id, 5 the
// inbar value. AddCommonInt goes on from index 6.
constexpr int kCommonInts = 6;
constexpr int kCommonStrs = 3;

// Clears the whole slot first, so that nothing of a longer earlier text stays behind the new one.
// At most kStrSlot - 1 bytes are copied, which leaves a closing zero; longer text is cut by bytes,
// possibly inside a multi-byte character.
void CopyToSlot(char* slot, const std::string& text) {
  std::memset(slot, 0, QOSREP::kStrSlot);
  std::memcpy(slot, text.data(), std::min(text.size(), static_cast<size_t>(QOSREP::kStrSlot - 1)));
}

// The 32-bit value with its two 16-bit halves exchanged.
int32_t SwapHalves(uint32_t v) { return static_cast<int32_t>((v << 16) | (v >> 16)); }

}  // namespace

// The scan is bounded, so a slot without a closing zero is still read within its array. Text with
// a zero inside comes back only up to that zero.
std::string QosSlotText(const char (&slot)[QOSREP::kStrSlot]) {
  size_t n = 0;
  while (n < QOSREP::kStrSlot - 1 && slot[n] != '\0') ++n;
  return std::string(slot, n);
}

std::ostream& operator<<(std::ostream& out, const QOSREP& record) {
  out << std::endl;
  out << "===qos begin===" << std::endl;
  out << "qos id = " << record.QosID << std::endl;
  // The count is capped at the array's size, so a record with too large a count cannot lead the
  // loop past the end.
  for (int i = 0; i < std::min(record.IntNum, QOSREP::kMaxInts); ++i) {
    out << "Int" << i << "=" << record.IntList[i] << std::endl;
  }
  for (int j = 0; j < std::min(record.StrNum, QOSREP::kMaxStrs); ++j) {
    out << "str" << j << "=" << QosSlotText(record.StrList[j]) << std::endl;
  }
  out << "===qos end===" << std::endl;
  return out;
}

class QosReporter::Pimpl {
 public:
  Pimpl() { record.IntList[5] = -1; }

  // Guards everything below but the worker, which has locks of its own.
  std::mutex lock;
  // Reused from report to report: the common entries stay, while the entries behind them are
  // overwritten by the next Report.
  QOSREP record;
  // Both the next free index for AddCommonInt and the index where a report's own integers begin.
  int32_t common_int_count = kCommonInts;
  int32_t common_str_count = kCommonStrs;
  QosHttpHandler worker;
  ClientMode client_mode = ClientMode::kHttp;
  Json::Value offline_store = Json::Value(Json::arrayValue);
  const std::string store_name = "offline_qos_data";
  bool offline_index_read = false;
  Json::ArrayIndex offline_next = 0;

  // Takes the lock itself, so it must not be called with the lock held: std::mutex is not
  // recursive.
  void SetSlot(int index, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    CopyToSlot(record.StrList[index], text);
  }

  // Copies the kept records into `value`; false when they are not an array.
  bool ReadOfflineQosData(const std::string& name, Json::Value& value) {
    LOG_TRACE("[QosReporter]ReadOfflineQosData, {}", name);
    value = offline_store;
    if (!value.isArray()) {
      LOG_ERROR("[QosReporter]ReadOfflineQosData, json value is invalid");
      return false;
    }
    return true;
  }

  // The caller holds the lock and has already merged the report into `record`, as Report does.
  void SaveOfflineQosData() {
    LOG_TRACE("[Qos]SaveOfflineQosData, qos_id = [{}]", record.QosID);
    if (!offline_index_read) {
      Json::Value current;
      ReadOfflineQosData(store_name, current);
      offline_next = current.isArray() ? current.size() : 0;
      offline_index_read = true;
      LOG_TRACE("[Qos]SaveOfflineQosData, offline_data_num = [{}]", offline_next);
    }
    Json::Value entry(Json::objectValue);
    entry["qos_id"] = record.QosID;
    entry["iarr"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < record.IntNum; ++i) entry["iarr"].append(record.IntList[i]);
    entry["sarr"] = Json::Value(Json::arrayValue);
    for (int j = 0; j < record.StrNum; ++j) entry["sarr"].append(QosSlotText(record.StrList[j]));
    // The index equals the array's size, so the assignment appends: with two records kept,
    // offline_next is 2 and the new entry becomes the third.
    offline_store[offline_next++] = entry;
  }
};

QosReporter& QosReporter::Instance() {
  static QosReporter instance;
  return instance;
}

QosReporter::QosReporter() : pimpl_(std::make_shared<Pimpl>()) {}
QosReporter::~QosReporter() = default;

void QosReporter::SetReportDomain(const std::string& domain) { pimpl_->worker.SetQoswebDomain(domain); }

void QosReporter::SetVer(uint64_t version) {
  std::lock_guard<std::mutex> guard(pimpl_->lock);
  // Each 32-bit half of the version has its 16-bit halves exchanged: 0x0001000200030004 gives
  // 0x00040003 in integer 0 and 0x00020001 in integer 1.
  pimpl_->record.IntList[0] = SwapHalves(static_cast<uint32_t>(version));
  pimpl_->record.IntList[1] = SwapHalves(static_cast<uint32_t>(version >> 32));
}

void QosReporter::SetExtendField(const std::string& text) { pimpl_->SetSlot(0, text); }
void QosReporter::SetSessionField(const std::string& text) { pimpl_->SetSlot(1, text); }
void QosReporter::SetUid(const std::string& text) { pimpl_->SetSlot(2, text); }

void QosReporter::SetInbar(int32_t value) {
  std::lock_guard<std::mutex> guard(pimpl_->lock);
  pimpl_->record.IntList[5] = value;
}

// Holds only until the next Report, which puts the id of its own data here.
void QosReporter::SetQosId(int32_t id) {
  std::lock_guard<std::mutex> guard(pimpl_->lock);
  pimpl_->record.QosID = id;
}

// Each call takes one more slot and none is given back, so calling again with the same value adds
// a second entry and leaves less room for each report's own integers.
void QosReporter::AddCommonInt(int32_t value) {
  std::lock_guard<std::mutex> guard(pimpl_->lock);
  if (pimpl_->common_int_count >= QOSREP::kMaxInts) {
    LOG_ERROR("[QosReporter]AddCommonInt, no room for another common integer");
    return;
  }
  pimpl_->record.IntList[pimpl_->common_int_count++] = value;
}

void QosReporter::AddCommonString(const std::string& text) {
  std::lock_guard<std::mutex> guard(pimpl_->lock);
  if (pimpl_->common_str_count >= QOSREP::kMaxStrs) {
    LOG_ERROR("[QosReporter]AddCommonString, no room for another common string");
    return;
  }
  CopyToSlot(pimpl_->record.StrList[pimpl_->common_str_count++], text);
}

// Appends to both vectors without clearing them. Integers 2 to 4 are those the last Report left.
void QosReporter::GetPubData(std::vector<int32_t>& ints, std::vector<std::string>& strings) {
  std::lock_guard<std::mutex> guard(pimpl_->lock);
  for (int i = 0; i < std::min(pimpl_->common_int_count, QOSREP::kMaxInts); ++i) {
    ints.push_back(pimpl_->record.IntList[i]);
  }
  for (int j = 0; j < std::min(pimpl_->common_str_count, QOSREP::kMaxStrs); ++j) {
    strings.push_back(QosSlotText(pimpl_->record.StrList[j]));
  }
}

// True means that the record was kept, in offline mode, or that the worker accepted it; it does
// not say that the record was delivered.
bool QosReporter::Report(const QosDataBase& data) {
  LOG_KEYINFO("[QosReporter]qos report arrived, qos_id = {}", data.qos_id);
  QOSREP copy;
  {
    std::lock_guard<std::mutex> guard(pimpl_->lock);
    Pimpl& p = *pimpl_;
    QOSREP& r = p.record;
    uint64_t now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    // The steady clock's nanoseconds are split into low and high words: 0x100000005 gives 5 here
    // and 1 in the next integer. They serve to measure intervals and are no calendar time.
    r.IntList[2] = static_cast<int32_t>(static_cast<uint32_t>(now));
    r.IntList[3] = static_cast<int32_t>(static_cast<uint32_t>(now >> 32));
    r.IntList[4] = data.qos_id;

    // The record has fixed room; what does not fit is dropped, and said so.
    size_t int_room = static_cast<size_t>(QOSREP::kMaxInts - p.common_int_count);
    size_t str_room = static_cast<size_t>(QOSREP::kMaxStrs - p.common_str_count);
    // With room for 4 and a list of 6, the first 4 are taken and 2 are reported as dropped. The
    // room never goes below zero, because the AddCommon methods stop at the limits.
    size_t ints = std::min(data.int_list.size(), int_room);
    size_t strs = std::min(data.str_list.size(), str_room);
    if (ints < data.int_list.size() || strs < data.str_list.size()) {
      LOG_ERROR("[QosReporter]Report, qos_id = {} has no room for {} integers and {} strings; they are dropped",
                data.qos_id, data.int_list.size() - ints, data.str_list.size() - strs);
    }
    for (size_t i = 0; i < ints; ++i) r.IntList[p.common_int_count + static_cast<int>(i)] = data.int_list[i];
    // Values of a longer earlier report may still stand past this count, so readers must stop at
    // it.
    r.IntNum = p.common_int_count + static_cast<int32_t>(ints);
    for (size_t j = 0; j < strs; ++j) CopyToSlot(r.StrList[p.common_str_count + static_cast<int>(j)], data.str_list[j]);
    r.StrNum = p.common_str_count + static_cast<int32_t>(strs);
    r.QosID = data.qos_id;
    r.IntList[4] = data.qos_id;

    if (p.client_mode == ClientMode::kOffline) {
      p.SaveOfflineQosData();
      return true;
    }
    // Copied under the lock so that the dump and the worker's call below run without it and hold
    // up no setter.
    copy = r;
  }

  std::ostringstream dump;
  dump << copy;
  LOG_KEYINFO("{}", dump.str());
  bool queued = pimpl_->worker.Report(copy);
  if (!queued) LOG_ERROR("cannot report qos by http");
  return queued;
}

// Changing the mode sends nothing by itself: records kept offline wait for ReportOfflineQosData.
void QosReporter::SetClientMode(ClientMode mode) {
  LOG_TRACE("[Qos]set_client_mode, client_mode=[{}]", static_cast<int>(mode));
  std::lock_guard<std::mutex> guard(pimpl_->lock);
  pimpl_->client_mode = mode;
}

void QosReporter::ReportOfflineQosData() {
  Json::Value kept;
  {
    std::lock_guard<std::mutex> guard(pimpl_->lock);
    if (!pimpl_->ReadOfflineQosData(pimpl_->store_name, kept)) {
      LOG_ERROR("[QosReporter]ReportOfflineQosData, read offline qos data failed");
      return;
    }
    if (kept.empty()) {
      LOG_TRACE("[QosReporter]ReportOfflineQosData, no need reprot offline qos data");
      return;
    }
    // The records are handed over below; later ones start a fresh store.
    pimpl_->offline_store = Json::Value(Json::arrayValue);
    // Matches the fresh empty array. offline_index_read can stay set, since the next index is
    // known again.
    pimpl_->offline_next = 0;
  }
  for (const Json::Value& entry : kept) {
    if (!entry.isObject() || !entry.isMember("qos_id")) {
      LOG_ERROR("[QosReporter]ReportOfflineQosData, no qos_id value");
      continue;
    }
    // A missing key reads as null through the const reference, so this check also catches an entry
    // without the list.
    if (!entry["iarr"].isArray()) {
      LOG_ERROR("[QosReporter]ReportOfflineQosData, no iarr value");
      continue;
    }
    if (!entry["sarr"].isArray()) {
      LOG_ERROR("[QosReporter]ReportOfflineQosData, no sarr value");
      continue;
    }
    QOSREP record;
    record.QosID = entry["qos_id"].asInt();
    const Json::Value& iarr = entry["iarr"];
    const Json::Value& sarr = entry["sarr"];
    record.IntNum = static_cast<int32_t>(std::min<Json::ArrayIndex>(iarr.size(), QOSREP::kMaxInts));
    // The clock values come from the entry too, so a record sent late still carries the time at
    // which it was reported.
    for (int i = 0; i < record.IntNum; ++i) record.IntList[i] = iarr[i].asInt();
    record.StrNum = static_cast<int32_t>(std::min<Json::ArrayIndex>(sarr.size(), QOSREP::kMaxStrs));
    for (int j = 0; j < record.StrNum; ++j) CopyToSlot(record.StrList[j], sarr[j].asString());
    // The entry has already left the store, so a record the worker refuses is logged and not kept
    // for another try; the loop goes on with the next.
    if (!pimpl_->worker.Report(record)) LOG_ERROR("[QosReporter]ReportOfflineQosData, report qos failed");
  }
}

bool QosReporter::WaitForStop(uint32_t ms) { return pimpl_->worker.WaitForStop(ms); }

void QosReporter::Finalize() {}

}  // namespace common
