#pragma once

// The private state of LogUtils: the log writer. Tests and benchmarks run it
// on instances of their own; the client reaches it only through LogUtils.
//
// Threads and locks: any thread calls WriteLog; one writer thread of the
// instance writes the queue to the file every 50 ms, or at once when the
// queue reaches its bound. Lock order: cipher lock, then queue lock or file
// lock (never both of the last two at once). The writer takes the cipher
// lock only between its writes, holding no other lock then, and never
// holds the queue lock while it writes. A caller that finds the queue at
// its bound waits, holding none of these locks, until the writer has taken
// it, but at most kRoomWait: then its line is dropped and counted, and so
// are the lines of later callers, without waiting, until the writer has
// caught up; then the writer writes a line with the count (or the next
// caller does, before its own line, if it comes first).
//
// Every write is checked. A file that takes only part of a write (a full
// disk) is cut back to the end of its last whole queued item, the lines
// after it are lost and counted, and so are those enciphered after them
// before the writer learnt of it (they continue a stream the file lost).
// From then on, until the file takes a segment break, lines are held as
// plain text in the queue: at each turn the writer ends the segment after
// the last whole line (the carry of that line, padded), writes the closing
// record and the header again, and a new compression stream begins (a
// segment break); or, when the file holds nothing whole of its cipher, the
// file begins again. A line that tells how many lines were lost follows,
// then the lines held, enciphered in the new stream. Should that write
// fail too, they are lost and counted with the rest; once it is written,
// the lines held meanwhile are enciphered and lines are again enciphered
// as they are logged.
//
// Every queued item carries the generation of the file state it was made
// for. InitLogFile, each renewal and each new segment after a failed write
// start a new generation under the cipher lock; the writer writes an item
// only into the file of its own generation, so no line can land behind the
// header of a file (or a segment) whose cipher did not encipher it, and no
// plain line lands inside an enciphered file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log_crypt.h"
#include "log_utils.h"

class LogUtils::Pimpl {
 public:
  // Makes and initialises the cipher of a file that is opened or renewed.
  using CipherFactory = std::function<std::shared_ptr<base::log_crypt::LogCrypt>()>;

  // Bytes of lines after which the file begins again ("greater than").
  static constexpr size_t kRenewLimit = 8 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kDrainPeriod{50};
  // What the lines waiting for the writer may hold (their bytes and their
  // places in the queue). Threads that log faster than the file takes them
  // (a peer's flood of requests, each with its lines) wait for it beyond
  // this, instead of growing the queue without end.
  static constexpr size_t kMaxWaitingBytes = 4 * 1024 * 1024;
  // How long a caller waits for room before its line is dropped: a file
  // that takes no bytes (a stalled disk) must not stop the threads that
  // log, those that serve the client's peers among them.
  static constexpr std::chrono::milliseconds kRoomWait{250};

  // With the standard cipher (both flags on, key index 0).
  Pimpl();
  explicit Pimpl(CipherFactory make_cipher);
  // Shut-down: stops the writer, writes what is queued, then the closing
  // line and the closing record, and closes the file.
  ~Pimpl();
  Pimpl(const Pimpl&) = delete;
  Pimpl& operator=(const Pimpl&) = delete;

  // Derives "{folder}/{base}_release_new.log" and "..._old.log" and creates
  // the folder and its missing parents (mode 0700).
  void SetLogFilePath(std::string folder, std::string base_name);

  // The previous run's new log becomes the old log; the new one is opened
  // empty (mode 0600) and its header written. Both are opened as kept files
  // (platform/keptfile): what stands at either name and is not a regular
  // file is moved aside first, with a line in the new log naming both
  // names. False without paths or when the file cannot be opened.
  bool InitLogFile();

  // Enciphers one line (the text plus "\n") and queues it for the writer.
  // Lines are dropped while no file is open, and counted.
  void WriteLog(std::string_view text);

  // Waits until every line queued before the call went through the writer.
  // For tests and benchmarks; false on timeout.
  bool WaitUntilWritten(std::chrono::milliseconds timeout);
  // What the lines waiting for the writer hold now (the bound's measure).
  // For tests.
  size_t WaitingBytes();
  // Whether the file takes lines: no write failed since the file went on
  // after the last failure. For tests.
  bool FileTakesLines();

  std::string new_log_path() const;
  std::string old_log_path() const;

 private:
  struct QueuedBytes {
    enum class Kind : uint8_t {
      kLine,     // bytes that continue the file
      kRestart,  // the file is emptied and begins again with these bytes
      kResume,   // the file is cut back to `resume_at` and goes on with these bytes
      kHeld,     // a plain line, held while the file is broken; enciphered once it goes on
    };
    uint64_t generation = 0;
    Kind kind = Kind::kLine;
    std::string bytes;
    // What ends the segment right after these bytes (LogCrypt::PaddedCarry).
    std::string tail;
    // The log lines these bytes stand for: 1 for a line, N for a line that
    // counts N others, 0 for the start of a file or a segment. What a lost
    // item stood for is counted as lost.
    uint64_t lines = 0;
    uint64_t resume_at = 0;  // kResume: where the file's whole content ends
  };

  static std::shared_ptr<base::log_crypt::LogCrypt> StandardCipher();

  // The bound (see above): true when the caller's line may be queued, and
  // then `dropped_before` holds the lines dropped since the last one that
  // was. False: the line is dropped (and counted).
  bool TakeTurn(uint64_t* dropped_before);
  // The line that tells of `count` dropped lines, without its line end.
  static std::string DroppedLinesLine(uint64_t count);
  // The line that tells of `count` lines the file could not take, `error`
  // being why, without its line end.
  static std::string LostLinesLine(uint64_t count, int error);

  // Under the cipher lock.
  bool BeginFile(std::string* start);
  // Enciphers `line` (with its line end), which stands for `lines` log
  // lines, and queues it (held plain while lines are held); false when the
  // cipher refuses it.
  bool QueueLine(std::string line, uint64_t lines);
  // A line (its bytes plain) made into the bytes that continue the file;
  // false when the cipher refuses it.
  bool Encipher(QueuedBytes* item);
  // The items of the queue, taken out of it (and out of what it holds).
  std::vector<QueuedBytes> TakeQueue();
  // Of `items` taken out of the queue, the lines held for the current
  // generation (when `keep`), in their order; the others are gone: those
  // made for the file of `file_generation` or later are counted as lost.
  std::vector<QueuedBytes> SortOutHeld(std::vector<QueuedBytes> items, bool keep, uint64_t file_generation);
  // Enciphers the lines held and queues them again in their order; a line
  // the cipher refuses is dropped and counted.
  void EncipherHeld(std::vector<QueuedBytes> held);
  void Renew(std::shared_ptr<base::log_crypt::LogCrypt> fresh);
  // `fresh`: a new item for the writer (waited for by WaitUntilWritten);
  // false for one that takes the place of an item already counted.
  void Enqueue(QueuedBytes item, bool fresh = true);
  // What a queued item holds, for the bound.
  static size_t HeldBytes(const QueuedBytes& item);

  void WriterLoop();
  // Drain: writes every queued item in order, but the lines held, which
  // stay queued. `writer_turn`: after a failed write, lines are held from
  // now on (the caller holds no lock).
  void WriteLog2File(bool writer_turn = true);
  // Bytes gathered for one write, and where each item ends in them.
  struct Pending {
    std::string bytes;
    std::vector<size_t> ends;
    std::vector<const QueuedBytes*> items;
  };
  // Line-write step, under the file lock: the item joins `pending`, or is
  // dropped (counted when it was lost); false for a held line, which stays
  // queued with every item after it.
  bool WriteLog2File(const QueuedBytes& item, Pending* pending);
  // Under the file lock: writes what is pending; after a failed or short
  // write the file ends with its last whole item and the rest is lost.
  void WritePending(Pending* pending);
  // Under the file lock: a write failed, `error` being why.
  void MarkBroken(int error);
  bool Broken();
  // After a drain that left the file broken (holding no lock): lines are
  // held from now on.
  void Hold();
  // The writer's turns (holding no lock): after a failed write, the file
  // goes on in a form its reader reads (a segment break, or the file begins
  // again); once it does, the counts of lost and dropped lines are queued
  // (dropped ones only once the writer has caught up, unless `at_exit`).
  // TellCounts is true when it queued a line.
  void Resume();
  bool TellCounts(bool at_exit);
  // Once the file took the segment break: lines are no longer held, and
  // those held meanwhile are enciphered. True when any were.
  bool ReleaseHeld();
  // One turn of the writer: Resume when a write failed, the queue written,
  // the lines held released, then the counts due told and written.
  void WriterTurn(bool at_exit);
  // Under the cipher lock: queues the line that counts the lost lines, if
  // any; true when it did.
  bool QueueLostCount();

  const CipherFactory make_cipher_;
  std::atomic<bool> stop_{false};

  // Cipher lock: the cipher, the enciphering of lines and their queue order.
  std::mutex cipher_mu_;
  std::shared_ptr<base::log_crypt::LogCrypt> cipher_;
  uint64_t generation_ = 0;
  bool file_live_ = false;        // a file of this generation was opened
  bool enciphered_file_ = false;  // it begins with a header
  size_t queued_bytes_ = 0;       // line bytes queued for it
  // A write failed: lines are queued plain (kHeld) until the file went on.
  // Changed under the cipher lock; the writer may look without it.
  std::atomic<bool> holding_{false};

  // File lock: paths, the open file and what it holds.
  mutable std::mutex file_mu_;
  std::string folder_path_;
  std::string new_log_path_;
  std::string old_log_path_;
  std::string current_path_;
  int fd_ = -1;
  uint64_t file_generation_ = 0;
  uint64_t file_end_ = 0;     // the bytes of whole items in the file
  std::string file_tail_;     // the tail of the last whole item
  std::string disk_header_;   // the header the file begins with (none: plain)
  bool broken_ = false;       // a write failed; nothing is written until Resume
  uint64_t lost_lines_ = 0;   // lines the file could not take, not yet told
  int lost_error_ = 0;        // why, the last time

  // Queue lock.
  std::mutex queue_mu_;
  std::condition_variable wake_cv_;
  std::condition_variable written_cv_;
  std::vector<QueuedBytes> queue_;
  // What the items queued or being written hold (HeldBytes).
  size_t waiting_bytes_ = 0;
  uint64_t queued_count_ = 0;
  uint64_t written_count_ = 0;
  // Lines dropped since the last queued one, and whether callers drop
  // without waiting (a caller waited in vain; the writer is behind).
  uint64_t dropped_lines_ = 0;
  bool dropping_ = false;

  std::thread writer_;  // last: starts once everything above exists
};
