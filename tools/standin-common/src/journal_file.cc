/*
 * Appends JSON lines to a file whose name is read from the environment at each call, keeping the
 * descriptor open in between and reopening only when the name changes.
 */
#include "journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace standin {

JournalFile::JournalFile(std::string variable) : variable_(std::move(variable)) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  writer_.reset(builder.newStreamWriter());
}

JournalFile::~JournalFile() {
  if (fd_ >= 0) ::close(fd_);
}

void JournalFile::Append(const Json::Value& line) {
  std::lock_guard lock(mutex_);
  const char* path = std::getenv(variable_.c_str());
  std::string wanted = path != nullptr ? path : "";
  if (wanted != path_) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = wanted.empty() ? -1 : ::open(wanted.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The name is remembered even when open fails, so the same name is not tried again until the
    // variable has changed.
    path_ = wanted;
  }
  if (fd_ < 0) return;
  // Stamped like the stand-in programs' lines ("t", milliseconds since the
  // epoch), so that readers can put several journals in one order.
  Json::Value stamped = line;
  if (!stamped.isMember("t")) {
    stamped["t"] = static_cast<Json::Int64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  }
  std::ostringstream text;
  writer_->write(stamped, &text);
  text << '\n';
  const std::string bytes = text.str();
  size_t done = 0;
  // A write may take only part of the line; the loop goes on from the first unwritten byte.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace standin
