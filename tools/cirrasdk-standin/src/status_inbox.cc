/*
 * Turns files dropped into a folder into one status script per call. Take lists the folder afresh,
 * handles the first files by name, and moves the statuses of each one it accepts to the end of the
 * result, journalling taken and refused files alike. Nothing is remembered between calls: deleting
 * a handled file is what keeps its statuses from being reported again.
 */
#include "status_inbox.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

#include "journal.h"

namespace cirrasdk_standin {
namespace {

// A frame's work stays small whatever a test leaves in the folder.
constexpr size_t kFilesPerTake = 8;
// 1,048,576 bytes; a file of exactly this size is still read.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

}  // namespace

std::shared_ptr<StatusInbox> StatusInbox::FromEnvironment() {
  const char* folder = std::getenv("CIRRASDK_STATUS_INBOX");
  if (folder == nullptr || *folder == '\0') return nullptr;
  return std::make_shared<StatusInbox>(folder);
}

StatusScript StatusInbox::Take() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Sorted before the cut, so the lowest names go first: of ten files, eight are taken now and two
  // stay for the next call.
  std::sort(files.begin(), files.end());
  if (files.size() > kFilesPerTake) files.resize(kFilesPerTake);
  StatusScript taken;
  for (const fs::path& file : files) {
    const std::uintmax_t size = fs::file_size(file, ec);
    std::string text;
    if (!ec && size <= kMaxFileBytes) {
      std::ifstream in(file, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(file, ec);
    std::string error = size > kMaxFileBytes ? "larger than 1 MiB" : "";
    std::optional<StatusScript> statuses = error.empty() ? ParseStatusList(text, &error) : std::nullopt;
    Json::Value fields(Json::objectValue);
    fields["file"] = file.filename().string();
    if (!statuses) {
      std::cerr << "CirraSDK stand-in: status inbox file " << file << " refused: " << error << "\n";
      fields["refused"] = error;
      JournalCallback("statusInbox", fields);
      continue;
    }
    fields["statuses"] = static_cast<Json::UInt64>(statuses->size());
    JournalCallback("statusInbox", fields);
    std::move(statuses->begin(), statuses->end(), std::back_inserter(taken));
  }
  return taken;
}

}  // namespace cirrasdk_standin
