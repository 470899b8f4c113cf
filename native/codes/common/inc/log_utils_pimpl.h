#pragma once

// The private state of LogUtils: the log writer. Tests and benchmarks run it
// on instances of their own; the client reaches it only through LogUtils.
//
// Threads and locks: any thread calls WriteLog; one writer thread of the
// instance writes the queue to the file every 50 ms, or at once when the
// queue reaches its bound. Lock order: cipher lock, then queue lock or file
// lock; the writer never takes the cipher lock and never holds the queue
// lock while it writes. A caller that finds the queue at its bound waits,
// holding none of these locks, until the writer has taken it, but at most
// kRoomWait: then its line is dropped and counted, and so are the lines of
// later callers, without waiting, until the writer has caught up; the next
// line written is preceded by a line with the count.
//
// Every queued item carries the generation of the file state it was made
// for. InitLogFile and each renewal start a new generation under the cipher
// lock; the writer writes an item only into the file of its own generation,
// so no line can land behind the header of a file whose cipher did not
// encipher it, and no plain line lands inside an enciphered file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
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
  // Lines are dropped while no file is open.
  void WriteLog(std::string_view text);

  // Waits until every line queued before the call went through the writer.
  // For tests and benchmarks; false on timeout.
  bool WaitUntilWritten(std::chrono::milliseconds timeout);
  // What the lines waiting for the writer hold now (the bound's measure).
  // For tests.
  size_t WaitingBytes();

  std::string new_log_path() const;
  std::string old_log_path() const;

 private:
  struct QueuedBytes {
    uint64_t generation = 0;
    bool restart = false;  // the file begins again with these bytes
    std::string bytes;
  };
  struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<FILE, FileClose>;

  static std::shared_ptr<base::log_crypt::LogCrypt> StandardCipher();

  // The bound (see above): true when the caller's line may be queued, and
  // then `dropped_before` holds the lines dropped since the last one that
  // was. False: the line is dropped (and counted).
  bool TakeTurn(uint64_t* dropped_before);
  // The line that tells of `count` dropped lines, without its line end.
  static std::string DroppedLinesLine(uint64_t count);

  // Under the cipher lock.
  bool BeginFile(std::string* start);
  // Enciphers `line` (with its line end) and queues it.
  void QueueLine(std::string line);
  void Renew(std::shared_ptr<base::log_crypt::LogCrypt> fresh);
  void Enqueue(QueuedBytes item);
  // What a queued item holds, for the bound.
  static size_t HeldBytes(const QueuedBytes& item);

  void WriterLoop();
  // Drain: writes every queued item in order.
  void WriteLog2File();
  // Line-write step, under the file lock.
  void WriteLog2File(const QueuedBytes& item);

  const CipherFactory make_cipher_;
  std::atomic<bool> stop_{false};

  // Cipher lock: the cipher, the enciphering of lines and their queue order.
  std::mutex cipher_mu_;
  std::shared_ptr<base::log_crypt::LogCrypt> cipher_;
  uint64_t generation_ = 0;
  bool file_live_ = false;        // a file of this generation was opened
  bool enciphered_file_ = false;  // it begins with a header
  size_t queued_bytes_ = 0;       // line bytes queued for it

  // File lock: paths and the open file.
  mutable std::mutex file_mu_;
  std::string folder_path_;
  std::string new_log_path_;
  std::string old_log_path_;
  std::string current_path_;
  File file_;
  uint64_t file_generation_ = 0;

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
