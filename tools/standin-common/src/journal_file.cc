#include "journal_file.h"

#include <fcntl.h>
#include <unistd.h>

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
    path_ = wanted;
  }
  if (fd_ < 0) return;
  std::ostringstream text;
  writer_->write(line, &text);
  text << '\n';
  const std::string bytes = text.str();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace standin
