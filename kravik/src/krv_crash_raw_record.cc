/*
 * Turns the bytes of a raw crash record back into a structured record, or into nothing when they
 * do not fit the layout. One forward pass takes the header, the threads each with its frames, the
 * images and the log. The header's counts steer the later reads, so one short read drops the whole
 * record.
 */
#include "kravik/krv_crash_raw_record.h"

#include <cstring>

#include "krv_files.h"

namespace kravik {

namespace {

// A cursor over bytes it does not own: the string must outlive it. at_ never passes the end, so
// the subtractions cannot wrap, and a failed take leaves it in place.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  template <class T>
  bool take(T& out) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&out, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool takeFrames(std::vector<uint64_t>& out, uint32_t count) {
    // Dividing avoids an overflowing product: with 20 bytes left, 20 / 8 = 2, so a count of 3 is
    // refused.
    if (count > static_cast<uint32_t>(kKRVMaxFramesPerThread) || (bytes_.size() - at_) / sizeof(uint64_t) < count) {
      return false;
    }
    out.resize(count);
    if (count == 0) return true;  // no copy into an empty vector's null data
    std::memcpy(out.data(), bytes_.data() + at_, count * sizeof(uint64_t));
    at_ += count * sizeof(uint64_t);
    return true;
  }
  bool takeText(std::string& out, uint32_t size) {
    if (bytes_.size() - at_ < size) return false;
    out.assign(bytes_.data() + at_, size);
    at_ += size;
    return true;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

template <size_t N>
void EndText(char (&field)[N]) {
  field[N - 1] = '\0';
}

}  // namespace

std::optional<KRVRawCrashRecord> ParseRawCrashRecord(const std::string& bytes) {
  Reader reader(bytes);
  KRVRawCrashRecord record;
  KRVRawHeader& h = record.header;
  if (!reader.take(h) || std::memcmp(h.magic, kKRVRawMagic, sizeof h.magic) != 0 || h.version != kKRVRawVersion ||
      h.headerSize != sizeof(KRVRawHeader) || h.throwFrameCount > static_cast<uint32_t>(kKRVMaxThrowFrames)) {
    return std::nullopt;
  }
  // Texts from the file are cut at their field's end, whatever it holds.
  EndText(h.exceptionName);
  EndText(h.exceptionReason);
  KRVRawContext& c = h.context;
  // As pointers these arrays lose their size, so the last index is written out and must follow the
  // fields' size.
  for (char* field : {c.userId, c.deviceId, c.sessionId, c.appKey, c.bundleId}) field[127] = '\0';
  EndText(c.processName);
  EndText(c.appVersion);
  EndText(c.sdkVersion);
  EndText(c.lastPage);
  EndText(c.components);
  EndText(c.resourcePath);
  EndText(c.excludeFilter);
  EndText(c.networkAPN);
  EndText(h.processStat);
  EndText(h.processStatm);
  // Cut, not refused: the values lie inside the header, so this count does not move later reads.
  if (c.userValueCount > static_cast<uint32_t>(kKRVMaxContextUserValues)) c.userValueCount = kKRVMaxContextUserValues;
  for (KRVRawUserValue& entry : c.userValues) {
    EndText(entry.key);
    EndText(entry.value);
  }
  // Refused, since a cut count would make leftover threads read as images.
  if (h.threadCount > 4096 || h.imageCount > 4096) return std::nullopt;
  for (uint32_t i = 0; i < h.threadCount; ++i) {
    KRVRawCrashRecord::Thread thread;
    if (!reader.take(thread.info) || !reader.takeFrames(thread.frames, thread.info.frameCount)) return std::nullopt;
    EndText(thread.info.name);
    record.threads.push_back(std::move(thread));
  }
  for (uint32_t i = 0; i < h.imageCount; ++i) {
    KRVRawImage image;
    if (!reader.take(image)) return std::nullopt;
    EndText(image.path);
    if (image.buildIdSize > sizeof image.buildId) image.buildIdSize = sizeof image.buildId;
    record.images.push_back(image);
  }
  if (!reader.takeText(record.log, h.logBytes)) return std::nullopt;
  return record;
}

// An unreadable file and a malformed record give the same empty result.
std::optional<KRVRawCrashRecord> ReadRawCrashRecord(const std::string& path) {
  std::string bytes;
  if (files::ReadKeptBytes(path, kKRVMaxRawRecordBytes, bytes) != files::KeptFileState::kOk) return std::nullopt;
  return ParseRawCrashRecord(bytes);
}

}  // namespace kravik
