#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

namespace cirrasdk_standin {
namespace {

class Journal {
 public:
  Journal() {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    writer_.reset(builder.newStreamWriter());
  }

  void Append(const std::string& kind, const std::string& name, Json::Value fields) {
    fields[kind] = name;
    std::lock_guard lock(mutex_);
    // The variable is looked at on every line, so a program (or a test) may
    // name a new journal between sessions.
    const char* path = std::getenv("CIRRASDK_JOURNAL");
    std::string wanted = path != nullptr ? path : "";
    if (wanted != path_) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = wanted.empty() ? -1 : ::open(wanted.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      path_ = wanted;
    }
    if (fd_ < 0) return;
    std::ostringstream line;
    writer_->write(fields, &line);
    line << '\n';
    const std::string bytes = line.str();
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::mutex mutex_;
  std::unique_ptr<Json::StreamWriter> writer_;
};

Journal& TheJournal() {
  // Never destroyed: SDK threads may still write while the process exits.
  static Journal* journal = new Journal;
  return *journal;
}

}  // namespace

void JournalCall(const std::string& name, Json::Value fields) { TheJournal().Append("call", name, std::move(fields)); }

void JournalCallback(const std::string& name, Json::Value fields) {
  TheJournal().Append("callback", name, std::move(fields));
}

}  // namespace cirrasdk_standin
