#pragma once

// The interface of the outside streaming library "streamcore" as the plug-in
// program uses it: plain functions, a factory of service objects with
// virtual operations, an event sink, and the byte layouts of the event
// records. The library is an outside peer; tools/streamcore-standin
// implements this interface on this machine.
//
// Threads: events are queued by the library's own IO thread and delivered
// to the registered sinks only inside VireoFireEvents, on the calling
// thread. The other functions may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vireo {

// The library's text object: 32 bytes, whose second word points to
// zero-terminated UTF-8 text. A text is built from bytes that include the
// terminating zero ("meta" has length 5, the empty text length 1).
class VText {
 public:
  VText() { Assign("", 1); }
  VText(const char* bytes, std::size_t length_with_zero) { Assign(bytes, length_with_zero); }
  // From a zero-terminated text.
  static VText Of(const char* text) { return VText(text, std::strlen(text) + 1); }
  ~VText() { std::free(data_); }
  VText(const VText& other) { Assign(other.data_, other.length_); }
  VText& operator=(const VText& other) {
    if (this != &other) {
      std::free(data_);
      Assign(other.data_, other.length_);
    }
    return *this;
  }

  const char* c_str() const { return data_; }
  // Bytes including the terminating zero.
  std::size_t length() const { return length_; }

 private:
  void Assign(const char* bytes, std::size_t length) {
    if (length == 0) length = 1;
    data_ = static_cast<char*>(std::malloc(length));
    if (data_ == nullptr) std::abort();
    if (bytes != nullptr) std::memcpy(data_, bytes, length);
    data_[length - 1] = '\0';
    length_ = length;
    capacity_ = length;
  }

  std::uint64_t length_ = 0;
  char* data_ = nullptr;
  std::uint64_t capacity_ = 0;
  [[maybe_unused]] std::uint64_t reserved_ = 0;  // keeps the 32-byte layout
};
static_assert(sizeof(VText) == 32);

// The standard-library string object of the channel record: a 24-byte
// pointer/size/capacity triple. The bytes need not be zero-terminated.
struct VBytes {
  const char* data;
  std::uint64_t size;
  std::uint64_t capacity;
};
static_assert(sizeof(VBytes) == 24);

namespace gs {

// Event ids.
inline constexpr std::int32_t kEventSystemState = 2;
inline constexpr std::int32_t kEventJwtTicket = 10001;
inline constexpr std::int32_t kEventLaunchStreamHost = 11001;
inline constexpr std::int32_t kEventGameLaunchResult = 11002;
inline constexpr std::int32_t kEventGameStopResult = 11003;
inline constexpr std::int32_t kEventCmdToStreamHost = 12000;
inline constexpr std::int32_t kEventStreamHostInited = 12001;
inline constexpr std::int32_t kEventExitRequest = 12002;

// Record layouts: byte offsets from the start of the record. Every record
// begins with the event id; the result is a signed 32-bit value where 0
// means success.
namespace layout {
inline constexpr std::size_t kEventId = 0;
inline constexpr std::size_t kResult = 56;
inline constexpr std::size_t kHeadSize = 64;  // records without fields of their own

inline constexpr std::size_t kLaunchGameId = 64;        // uint64
inline constexpr std::size_t kLaunchParam = 104;        // VText
inline constexpr std::size_t kLaunchOpenId = 136;       // VText
inline constexpr std::size_t kLaunchCloudGameId = 168;  // VText
inline constexpr std::size_t kLaunchGameName = 200;     // VText
inline constexpr std::size_t kLaunchSize = 232;

inline constexpr std::size_t kRetGameId = 16;  // uint64 (11002, 11003)
inline constexpr std::size_t kRetSize = 64;

inline constexpr std::size_t kJwtTicket = 64;        // VText
inline constexpr std::size_t kJwtExpiredTime = 96;   // uint32
inline constexpr std::size_t kJwtValidPeriod = 100;  // uint32
inline constexpr std::size_t kJwtSize = 104;

inline constexpr std::size_t kCmdBytes = 64;  // VBytes
inline constexpr std::size_t kCmdSize = 88;   // int32
inline constexpr std::size_t kCmdRecordSize = 96;

inline constexpr std::size_t kSystemState = 60;  // int32
inline constexpr std::size_t kSystemStateSize = 64;

static_assert(kLaunchGameName + sizeof(VText) <= kLaunchSize);
static_assert(kJwtValidPeriod + sizeof(std::uint32_t) <= kJwtSize);
static_assert(kCmdBytes + sizeof(VBytes) <= kCmdSize);
static_assert(kCmdSize + sizeof(std::int32_t) <= kCmdRecordSize);
static_assert(kSystemState + sizeof(std::int32_t) <= kSystemStateSize);
}  // namespace layout

// The sink: one operation taking the event id and the record (valid only
// during the call).
class IVireoEvent {
 public:
  virtual void OnEvent(std::int32_t event_id, const void* record) = 0;

 protected:
  ~IVireoEvent() = default;
};

class ITicketService {
 public:
  // 0 on success; the ticket itself comes with event 10001.
  virtual std::int32_t QueryTicket(const VText& scope, VText* out) = 0;

 protected:
  ~ITicketService() = default;
};

class IGameService {
 public:
  virtual std::int32_t LaunchGame(const VText& param) = 0;
  virtual std::int32_t StopGame(const VText& param) = 0;
  // 0: the first video frame is shown; 1: the program is quitting.
  virtual void NotifyStreamingState(std::int32_t state) = 0;

 protected:
  ~IGameService() = default;
};

class IVireoGSFactory {
 public:
  virtual ITicketService* TicketService() = 0;  // or null
  virtual IGameService* GameService() = 0;      // or null

 protected:
  ~IVireoGSFactory() = default;
};

}  // namespace gs
}  // namespace vireo

#define VIREO_EXPORT extern "C" __attribute__((visibility("default")))

// 0 on success.
VIREO_EXPORT std::int32_t VireoInitialize();
VIREO_EXPORT void VireoRegisterEvent(std::int32_t event_id, vireo::gs::IVireoEvent* sink);
VIREO_EXPORT void VireoUnregisterEvent(std::int32_t event_id, vireo::gs::IVireoEvent* sink);
// Delivers the queued events to the registered sinks on the calling thread.
VIREO_EXPORT void VireoFireEvents();
VIREO_EXPORT void VireoFinalize();
// The process's factory (never null).
VIREO_EXPORT vireo::gs::IVireoGSFactory* VireoGSFactory();
// Channel bytes for the stream host.
VIREO_EXPORT void DispatchStreamHostEvent(const char* data, std::int32_t length);
