#include "log_utils_pimpl.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kept_file.h"
#include "kravik/krv_crash_handler.h"
#include "whole_write.h"

using base::log_crypt::LogCrypt;

namespace {

constexpr std::string_view kByteOrderMarkLine = "\xEF\xBB\xBF\n";
constexpr std::string_view kShutdownLine = "\nLOG SHUTDOWN...\n";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Creates `folder` and every missing parent. Existing folders keep their
// mode; failures show later as a file that cannot be opened.
void CreateFolders(const std::string& folder) {
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos == folder.size() || folder[pos] == '/') {
      std::string part = folder.substr(0, pos);
      if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return;
    }
  }
}

// What stands at `path` and is not a regular file (a FIFO, a directory, a
// link) goes aside, under a name that replaces none; `moved` hears the line
// that says so.
void MoveAsideUnlessRegular(const std::string& path, std::vector<std::string>* moved) {
  if (std::optional<std::string> line = orbion_platform::MoveKeptFileAsideUnlessRegular(path)) moved->push_back(*line);
}

// Opens `path` for reading and writing, created with mode 0600; truncated
// or appended to. The mode is also forced on a file that already existed.
// Opened as a kept file: never blocking, never through a last link; what
// stands there otherwise is moved aside first.
orbion_platform::ScopedFd OpenLogFile(const std::string& path, bool truncate, std::vector<std::string>* moved) {
  MoveAsideUnlessRegular(path, moved);
  const int flags = O_RDWR | O_CREAT | (truncate ? O_TRUNC : O_APPEND);
  orbion_platform::KeptFile file = orbion_platform::OpenKeptFileForWriting(path, flags, kFileMode);
  if (!file.ok()) return {};
  fchmod(file.fd.get(), kFileMode);
  return std::move(file.fd);
}

// One item's bytes written whole, or none of them.
orbion_platform::WholeWrite WriteWhole(int fd, uint64_t end, std::string_view bytes) {
  const size_t ends[] = {bytes.size()};
  return orbion_platform::WriteWholeRecords(fd, end, bytes, ends);
}

}  // namespace

LogUtils::Pimpl::Pimpl() : Pimpl(StandardCipher) {}

LogUtils::Pimpl::Pimpl(CipherFactory make_cipher) : make_cipher_(std::move(make_cipher)) {
  writer_ = std::thread([this] { WriterLoop(); });
}

LogUtils::Pimpl::~Pimpl() {
  {
    std::lock_guard<std::mutex> lk(queue_mu_);
    stop_ = true;
  }
  wake_cv_.notify_all();
  // Callers waiting for room go on: what they log now is written below.
  written_cv_.notify_all();
  if (writer_.joinable()) writer_.join();

  // The writer's last turn, here: a file that lost a write goes on in a
  // form its reader reads, and what was lost or dropped is told.
  WriterTurn(true);

  // Under the cipher lock nothing more is enciphered: what is queued is
  // written, then the closing line continues the same stream and is the
  // last thing in the file.
  std::lock_guard<std::mutex> cipher_lock(cipher_mu_);
  const bool live = file_live_;
  file_live_ = false;
  WriteLog2File(false);
  std::lock_guard<std::mutex> file_lock(file_mu_);
  if (live && fd_ >= 0 && !broken_ && file_generation_ == generation_ && enciphered_file_) {
    std::string out;
    if (cipher_->EncryptLogBuff(kShutdownLine, &out, true)) {
      out.append(cipher_->closing_record());
      // A file that cannot take it ends after its last whole line, as the
      // file of a process that did not end in order.
      WriteWhole(fd_, file_end_, out);
    }
  }
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

std::shared_ptr<LogCrypt> LogUtils::Pimpl::StandardCipher() {
  auto cipher = std::make_shared<LogCrypt>();
  cipher->initial();
  return cipher;
}

void LogUtils::Pimpl::SetLogFilePath(std::string folder, std::string base_name) {
  std::lock_guard<std::mutex> lk(file_mu_);
  folder_path_ = folder + "/";
  new_log_path_ = fmt::format("{}/{}_release_new.log", folder, base_name);
  old_log_path_ = fmt::format("{}/{}_release_old.log", folder, base_name);
  CreateFolders(folder);
}

std::string LogUtils::Pimpl::new_log_path() const {
  std::lock_guard<std::mutex> lk(file_mu_);
  return new_log_path_;
}

std::string LogUtils::Pimpl::old_log_path() const {
  std::lock_guard<std::mutex> lk(file_mu_);
  return old_log_path_;
}

bool LogUtils::Pimpl::InitLogFile() {
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    if (new_log_path_.empty() || old_log_path_.empty()) return false;
  }
  // Key agreement costs a key pair: done before any lock is taken.
  std::shared_ptr<LogCrypt> fresh = make_cipher_();
  // Lines of what was moved aside, logged once the file is open.
  std::vector<std::string> moved;
  {
    std::lock_guard<std::mutex> cipher_lock(cipher_mu_);
    std::lock_guard<std::mutex> file_lock(file_mu_);
    if (fd_ >= 0) close(std::exchange(fd_, -1));
    // Lines queued so far belong to no file of the new generation.
    ++generation_;
    file_generation_ = generation_;
    file_live_ = false;
    broken_ = false;
    holding_ = false;

    // The previous run's new log becomes the old log (on the first run
    // there is none). One rename: a temporary name on the way would be one
    // more path that something else may stand on.
    MoveAsideUnlessRegular(old_log_path_, &moved);
    MoveAsideUnlessRegular(new_log_path_, &moved);
    std::rename(new_log_path_.c_str(), old_log_path_.c_str());

    fd_ = OpenLogFile(new_log_path_, true, &moved).Release();
    OpenLogFile(old_log_path_, false, &moved);
    if (fd_ < 0) return false;

    current_path_ = new_log_path_;
    file_live_ = true;
    queued_bytes_ = 0;
    cipher_ = std::move(fresh);
    std::string start;
    enciphered_file_ = BeginFile(&start);
    file_end_ = 0;
    file_tail_ = enciphered_file_ ? cipher_->PaddedCarry() : std::string();
    disk_header_ = enciphered_file_ ? std::string(cipher_->header()) : std::string();
    if (!start.empty()) {
      const orbion_platform::WholeWrite written = WriteWhole(fd_, 0, start);
      file_end_ = written.bytes;
      // The writer begins the file again at its next turn; the lines
      // logged until then wait for it.
      if (!written.complete()) {
        MarkBroken(written.error);
        holding_ = true;
      }
    }
  }
  for (const std::string& line : moved) {
    WriteLog(fmt::format("[{}] [ERROR] [{}({})][{}][LogUtils::Pimpl]InitLogFile, {}", GetCurrentLocalTime(),
                         GetFileName(__FILE__), __LINE__, __func__, line));
  }
  return true;
}

bool LogUtils::Pimpl::BeginFile(std::string* start) {
  std::string bom;
  if (!cipher_ || !cipher_->EncryptLogBuff(kByteOrderMarkLine, &bom, false)) return false;
  start->assign(cipher_->header());
  start->append(bom);
  return true;
}

void LogUtils::Pimpl::Renew(std::shared_ptr<LogCrypt> fresh) {
  // Nobody else is inside the old cipher: every user holds the cipher lock.
  cipher_ = std::move(fresh);
  ++generation_;
  queued_bytes_ = 0;
  QueuedBytes restart{generation_, QueuedBytes::Kind::kRestart, {}, {}, 0, 0};
  enciphered_file_ = BeginFile(&restart.bytes);
  if (enciphered_file_) restart.tail = cipher_->PaddedCarry();
  Enqueue(std::move(restart));
}

size_t LogUtils::Pimpl::HeldBytes(const QueuedBytes& item) { return sizeof(QueuedBytes) + item.bytes.size(); }

void LogUtils::Pimpl::Enqueue(QueuedBytes item, bool fresh) {
  std::lock_guard<std::mutex> lk(queue_mu_);
  waiting_bytes_ += HeldBytes(item);
  queue_.push_back(std::move(item));
  if (fresh) ++queued_count_;
}

std::vector<LogUtils::Pimpl::QueuedBytes> LogUtils::Pimpl::TakeQueue() {
  std::vector<QueuedBytes> items;
  std::lock_guard<std::mutex> lk(queue_mu_);
  items.swap(queue_);
  for (const QueuedBytes& item : items) waiting_bytes_ -= HeldBytes(item);
  return items;
}

std::string LogUtils::Pimpl::DroppedLinesLine(uint64_t count) {
  return fmt::format("[{}] [{}] [{}({})][{}][LogUtils::Pimpl]WriteLog, {} lines dropped: the log file took none",
                     GetCurrentLocalTime(), "ERROR", GetFileName(__FILE__), __LINE__, "WriteLog", count);
}

std::string LogUtils::Pimpl::LostLinesLine(uint64_t count, int error) {
  return fmt::format(
      "[{}] [{}] [{}({})][{}][LogUtils::Pimpl]WriteLog2File, {} lines lost: the log file could not take them ({})",
      GetCurrentLocalTime(), "ERROR", GetFileName(__FILE__), __LINE__, "WriteLog2File", count,
      std::error_code(error, std::generic_category()).message());
}

bool LogUtils::Pimpl::TakeTurn(uint64_t* dropped_before) {
  // The bound: the writer is woken and given a short while. Checked before
  // the cipher lock, so that the writer never waits for a waiting caller.
  std::unique_lock<std::mutex> lk(queue_mu_);
  if (waiting_bytes_ >= kMaxWaitingBytes && !stop_) {
    // A file that takes nothing (a stalled disk) must not stop the threads
    // that serve the client's peers: once one caller waited in vain, the
    // others drop their lines at once until the writer has caught up.
    if (dropping_) {
      ++dropped_lines_;
      return false;
    }
    wake_cv_.notify_all();
    if (!written_cv_.wait_for(lk, kRoomWait, [this] { return waiting_bytes_ < kMaxWaitingBytes || stop_; })) {
      dropping_ = true;
      ++dropped_lines_;
      return false;
    }
  }
  dropping_ = false;
  *dropped_before = std::exchange(dropped_lines_, 0);
  return true;
}

void LogUtils::Pimpl::WriteLog(std::string_view text) {
  uint64_t dropped_before = 0;
  if (!TakeTurn(&dropped_before)) return;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');

  std::shared_ptr<LogCrypt> fresh;
  uint64_t not_queued = dropped_before;  // lines that must still be told
  for (;;) {
    std::unique_lock<std::mutex> cipher_lock(cipher_mu_);
    if (!file_live_) {
      // No file could ever take this line: it is counted with the lines
      // dropped, told once a file is live.
      ++not_queued;
      break;
    }
    // While lines are held, the writer decides how the file goes on.
    if (!holding_ && queued_bytes_ > kRenewLimit) {
      // The file begins again under a new cipher, decided here so that this
      // line and all later ones are enciphered under the cipher whose header
      // precedes them. The cipher is built outside the lock; another thread
      // may have renewed meanwhile, then the check fails and it is dropped.
      if (!fresh) {
        cipher_lock.unlock();
        fresh = make_cipher_();
        continue;
      }
      Renew(std::move(fresh));
    }
    // The lines dropped before this one are told first, in their place.
    if (dropped_before == 0 || QueueLine(DroppedLinesLine(dropped_before) + "\n", dropped_before)) not_queued = 0;
    // A line the cipher refuses is dropped like one that found no room.
    if (!QueueLine(std::move(line), 1)) ++not_queued;
    break;
  }
  if (not_queued != 0) {
    std::lock_guard<std::mutex> lk(queue_mu_);
    dropped_lines_ += not_queued;
  }
}

bool LogUtils::Pimpl::QueueLine(std::string line, uint64_t lines) {
  QueuedBytes item{generation_, QueuedBytes::Kind::kHeld, std::move(line), {}, lines, 0};
  // While the file is broken a line is held plain: enciphered now, it
  // would continue the stream that the file lost.
  if (!holding_ && !Encipher(&item)) return false;
  Enqueue(std::move(item));
  return true;
}

bool LogUtils::Pimpl::Encipher(QueuedBytes* item) {
  if (enciphered_file_) {
    // A line the cipher refuses is not queued: plain text inside an
    // enciphered file would break the reading of everything after it.
    std::string enciphered;
    if (!cipher_->EncryptLogBuff(item->bytes, &enciphered, false)) return false;
    item->bytes = std::move(enciphered);
    item->tail = cipher_->PaddedCarry();
  }
  item->kind = QueuedBytes::Kind::kLine;
  item->generation = generation_;
  queued_bytes_ += item->bytes.size();
  return true;
}

void LogUtils::Pimpl::WriterLoop() {
  pthread_setname_np(pthread_self(), "log writer");
  // A stack overflow here is reported only with an alternate signal stack.
  kravik::KRVCrashThreadStack crash_stack;
  for (;;) {
    // Counts are told as soon as the file takes lines again, not with the
    // next line logged: after a stall nothing may be logged for long.
    WriterTurn(false);
    std::unique_lock<std::mutex> lk(queue_mu_);
    wake_cv_.wait_for(lk, kDrainPeriod, [this] { return stop_.load() || waiting_bytes_ >= kMaxWaitingBytes; });
    if (stop_) return;
  }
}

void LogUtils::Pimpl::WriterTurn(bool at_exit) {
  if (Broken()) Resume();
  WriteLog2File();
  // What was held while the file took the break follows at once.
  if (ReleaseHeld()) WriteLog2File();
  if (TellCounts(at_exit)) WriteLog2File();
}

void LogUtils::Pimpl::WriteLog2File(bool writer_turn) {
  std::vector<QueuedBytes> batch;
  {
    std::lock_guard<std::mutex> lk(queue_mu_);
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  size_t bytes = 0;
  size_t taken = 0;
  bool broken = false;
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    // One write for the batch: a write per line was a system call per
    // line, slower than the lines came in a flood.
    Pending pending;
    for (; taken < batch.size() && WriteLog2File(batch[taken], &pending); ++taken) bytes += HeldBytes(batch[taken]);
    WritePending(&pending);
    broken = broken_ && fd_ >= 0;
  }
  // Before the lines are told taken: what is logged once a caller saw them
  // taken is held, not lost with the stream the file lost.
  if (broken && writer_turn && !holding_) Hold();
  {
    std::lock_guard<std::mutex> lk(queue_mu_);
    // Held lines stay queued, before those queued meanwhile (held too).
    queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(taken)),
                  std::make_move_iterator(batch.end()));
    written_count_ += taken;
    waiting_bytes_ -= bytes;
  }
  written_cv_.notify_all();
}

bool LogUtils::Pimpl::WriteLog2File(const QueuedBytes& item, Pending* pending) {
  if (item.kind == QueuedBytes::Kind::kHeld) {
    // One made for a file of before is dropped; the others wait until
    // the file went on, enciphered then.
    return item.generation < file_generation_ || fd_ < 0;
  }
  if (item.kind != QueuedBytes::Kind::kLine) {
    // The file is cut (a renewal empties it; a resume cuts it back to its
    // last whole item): what is pending goes first.
    WritePending(pending);
    // A stale one (InitLogFile ran since) is dropped with the lines of its
    // generation.
    if (item.generation <= file_generation_ || current_path_.empty() || fd_ < 0) return true;
    const bool restart = item.kind == QueuedBytes::Kind::kRestart;
    const uint64_t at = restart ? 0 : item.resume_at;
    // The file held is cut in place, not opened again by its path:
    // whatever came to stand there meanwhile is never written to.
    if (at > file_end_ || !orbion_platform::CutBack(fd_, at)) {
      MarkBroken(errno);
      return true;
    }
    file_generation_ = item.generation;
    file_end_ = at;
    broken_ = false;
    if (restart) disk_header_ = item.bytes.substr(0, std::min(item.bytes.size(), LogCrypt::kHeaderSize));
  } else if (item.generation < file_generation_ || fd_ < 0) {
    return true;  // made for a file of before: never meant for this one
  } else if (broken_) {
    lost_lines_ += item.lines;
    return true;
  } else if (item.generation != file_generation_) {
    return true;  // made for a file that never began
  }
  pending->bytes.append(item.bytes);
  pending->ends.push_back(pending->bytes.size());
  pending->items.push_back(&item);
  return true;
}

void LogUtils::Pimpl::WritePending(Pending* pending) {
  if (pending->items.empty()) return;
  const orbion_platform::WholeWrite written =
      orbion_platform::WriteWholeRecords(fd_, file_end_, pending->bytes, pending->ends);
  file_end_ += written.bytes;
  if (written.records != 0) file_tail_ = pending->items[written.records - 1]->tail;
  if (!written.complete()) {
    for (size_t i = written.records; i < pending->items.size(); ++i) lost_lines_ += pending->items[i]->lines;
    MarkBroken(written.error);
  }
  pending->bytes.clear();
  pending->ends.clear();
  pending->items.clear();
}

void LogUtils::Pimpl::MarkBroken(int error) {
  broken_ = true;
  lost_error_ = error;
}

bool LogUtils::Pimpl::Broken() {
  std::lock_guard<std::mutex> lk(file_mu_);
  return broken_ && fd_ >= 0;
}

void LogUtils::Pimpl::Hold() {
  std::lock_guard<std::mutex> cipher_lock(cipher_mu_);
  std::lock_guard<std::mutex> lk(file_mu_);
  // Unless the file was opened afresh meanwhile.
  if (broken_ && fd_ >= 0 && file_live_) holding_ = true;
}

void LogUtils::Pimpl::Resume() {
  std::lock_guard<std::mutex> cipher_lock(cipher_mu_);
  uint64_t file_generation = 0;
  bool same_header = false;
  std::string tail;
  uint64_t resume_at = 0;
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    if (!broken_ || fd_ < 0 || !file_live_) return;
    file_generation = file_generation_;
    // Lines of this cipher are whole in the file: the segment ends after
    // them. Otherwise (nothing whole, or the file still holds a cipher that
    // a renewal replaced) the file begins again, as a renewal would.
    same_header = file_end_ != 0 && disk_header_ == (enciphered_file_ ? cipher_->header() : std::string_view());
    tail = file_tail_;
    resume_at = file_end_;
  }
  // What waits in the queue: lines enciphered before the writer learnt that
  // the file lost their stream cannot follow; the lines held since follow
  // the break. Nothing more is queued meanwhile (the cipher lock is held).
  std::vector<QueuedBytes> waiting = TakeQueue();
  if (enciphered_file_ && !cipher_->BeginSegment()) {
    // Every line is refused from now on: none is held any more.
    holding_ = false;
    SortOutHeld(std::move(waiting), false, file_generation);
    return;
  }
  std::vector<QueuedBytes> held = SortOutHeld(std::move(waiting), true, file_generation);
  // The break, the count and the lines held are enciphered in this order;
  // the lines logged from now on are held until the file took them.
  holding_ = false;
  ++generation_;
  QueuedBytes item{generation_, QueuedBytes::Kind::kResume, {}, {}, 0, resume_at};
  if (same_header) {
    if (enciphered_file_) {
      item.bytes = tail;
      item.bytes.append(cipher_->closing_record());
      item.bytes.append(cipher_->header());
    }
    queued_bytes_ = resume_at;
  } else {
    item.kind = QueuedBytes::Kind::kRestart;
    enciphered_file_ = BeginFile(&item.bytes);
    if (enciphered_file_) item.tail = cipher_->PaddedCarry();
    queued_bytes_ = 0;
  }
  Enqueue(std::move(item));
  // The count follows at once, in the same write: should that write fail
  // too, the line is lost with the rest and its count taken up again.
  QueueLostCount();
  EncipherHeld(std::move(held));
  holding_ = true;
}

std::vector<LogUtils::Pimpl::QueuedBytes> LogUtils::Pimpl::SortOutHeld(std::vector<QueuedBytes> items, bool keep,
                                                                     uint64_t file_generation) {
  std::vector<QueuedBytes> held;
  uint64_t lost = 0;
  size_t gone = 0;
  for (QueuedBytes& item : items) {
    if (keep && item.kind == QueuedBytes::Kind::kHeld && item.generation == generation_) {
      held.push_back(std::move(item));
      continue;
    }
    ++gone;
    if (item.generation >= file_generation) lost += item.lines;
  }
  if (lost != 0) {
    std::lock_guard<std::mutex> lk(file_mu_);
    lost_lines_ += lost;
  }
  if (gone != 0) {
    {
      std::lock_guard<std::mutex> lk(queue_mu_);
      written_count_ += gone;
    }
    written_cv_.notify_all();
  }
  return held;
}

void LogUtils::Pimpl::EncipherHeld(std::vector<QueuedBytes> held) {
  uint64_t refused_lines = 0;
  size_t refused = 0;
  for (QueuedBytes& item : held) {
    const uint64_t lines = item.lines;
    if (Encipher(&item)) {
      // It keeps its place: it was counted when it was first queued.
      Enqueue(std::move(item), false);
    } else {
      refused_lines += lines;
      ++refused;
    }
  }
  if (refused != 0) {
    {
      std::lock_guard<std::mutex> lk(queue_mu_);
      dropped_lines_ += refused_lines;
      written_count_ += refused;
    }
    written_cv_.notify_all();
  }
}

bool LogUtils::Pimpl::ReleaseHeld() {
  if (!holding_) return false;
  std::lock_guard<std::mutex> cipher_lock(cipher_mu_);
  if (!holding_) return false;
  uint64_t file_generation = 0;
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    if (broken_) return false;  // the next turn's Resume takes them
    file_generation = file_generation_;
  }
  holding_ = false;
  std::vector<QueuedBytes> held = SortOutHeld(TakeQueue(), true, file_generation);
  const bool any = !held.empty();
  EncipherHeld(std::move(held));
  return any;
}

bool LogUtils::Pimpl::QueueLostCount() {
  uint64_t lost = 0;
  int error = 0;
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    lost = std::exchange(lost_lines_, 0);
    error = lost_error_;
  }
  if (lost == 0) return false;
  if (QueueLine(LostLinesLine(lost, error) + "\n", lost)) return true;
  std::lock_guard<std::mutex> lk(file_mu_);
  lost_lines_ += lost;
  return false;
}

bool LogUtils::Pimpl::TellCounts(bool at_exit) {
  // Under the queue lock.
  const auto caught_up = [&] { return at_exit || waiting_bytes_ < kMaxWaitingBytes; };
  // A look first, so that a turn with nothing to tell takes no cipher lock.
  bool lost_waits = false;
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    if (broken_) return false;
    lost_waits = lost_lines_ != 0;
  }
  if (!lost_waits) {
    std::lock_guard<std::mutex> lk(queue_mu_);
    if (dropped_lines_ == 0 || !caught_up()) return false;
  }
  std::lock_guard<std::mutex> cipher_lock(cipher_mu_);
  if (!file_live_) return false;
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    if (broken_) return false;
  }
  bool queued = QueueLostCount();
  uint64_t dropped = 0;
  {
    std::lock_guard<std::mutex> lk(queue_mu_);
    if (caught_up()) dropped = std::exchange(dropped_lines_, 0);
  }
  if (dropped != 0) {
    if (QueueLine(DroppedLinesLine(dropped) + "\n", dropped)) {
      queued = true;
    } else {
      std::lock_guard<std::mutex> lk(queue_mu_);
      dropped_lines_ += dropped;
    }
  }
  return queued;
}

bool LogUtils::Pimpl::WaitUntilWritten(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(queue_mu_);
  const uint64_t target = queued_count_;
  return written_cv_.wait_for(lk, timeout, [&] { return written_count_ >= target; });
}

size_t LogUtils::Pimpl::WaitingBytes() {
  std::lock_guard<std::mutex> lk(queue_mu_);
  return waiting_bytes_;
}

bool LogUtils::Pimpl::FileTakesLines() {
  std::lock_guard<std::mutex> lk(file_mu_);
  return fd_ >= 0 && !broken_;
}
