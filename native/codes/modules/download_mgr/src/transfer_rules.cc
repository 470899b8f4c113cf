#include "transfer_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "log_utils.h"
#include "url_functions.h"

namespace orbion_mac::modules {
namespace {

void LowerInPlace(std::string& text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

}  // namespace

std::string RangeFor(uint64_t current, uint64_t start, uint64_t block, uint64_t total) {
  if (current == 0 && block >= total) return {};
  const uint64_t last = block != 0 ? start + block - 1 : start;
  return fmt::format("{}-{}", current, last);
}

std::vector<std::string> RequestHeaderLines(const std::string& url) {
  // The scheme and host a transfer of the URL connects to (ParseUrlParts);
  // a URL libcurl cannot read is never requested.
  const std::optional<UrlParts> parts = ParseUrlParts(url);
  std::string referer = parts && parts->scheme == "http" ? "http:" : "";
  referer += "//" + (parts ? parts->host : std::string());
  return {
      "Accept:*/*",
      // Offsets count the file's own bytes, so the body must come as stored.
      "Accept-Encoding:identity",
      "Accept-Language:zh-CN,zh;q=0.9",
      "Connection:keep-alive",
      "User-Agent:Mozilla/5.0 (Windows NT 6.1; WOW64; InfoPath.3; .TDCH 3.0;) AppleWebKit/537.36 (KHTML, like "
      "Gecko) Chrome/63.0.3239.26 Safari/537.36 Core/1.63.4793.400",
      "Referer:" + referer,
  };
}

bool ParseHeadItem(std::string_view line, HeadParseState& state) {
  std::string item(line);
  if (state.total == 0) {
    LowerInPlace(item);
    size_t range = item.find("content-range:");
    if (range != std::string::npos) {
      size_t slash = item.find('/', range);
      if (slash == std::string::npos) {
        LOG_TRACE("Content-length item: {}.", item);
      } else {
        std::string rest = item.substr(slash + 1);
        if (rest.empty()) {
          LOG_TRACE("Get file size empty: {}.", item);
        } else {
          state.total = std::strtoull(rest.c_str(), nullptr, 10);
          LOG_TRACE("Get file size: {}/{}.", state.total, rest);
        }
      }
    } else {
      LOG_TRACE("Header item: {}.", item);
    }
  } else if (state.expect_status && !state.status_parsed) {
    if (item.rfind("HTTP/", 0) != 0) {
      LOG_ERROR("Get response code fail: {}.", item);
    } else {
      size_t first_space = item.size() < 9 ? std::string::npos : item.find(' ', 8);
      if (first_space == std::string::npos) {
        LOG_ERROR("Find response code splite fail: {}.", item);
        return true;
      }
      size_t second_space = item.find(' ', first_space + 1);
      if (second_space != std::string::npos) {
        state.response_code =
            static_cast<uint32_t>(std::atoi(item.substr(first_space + 1, second_space - first_space - 1).c_str()));
        LOG_TRACE("Get response code: {}.", state.response_code);
      } else {
        LOG_ERROR("Get response code error: {}.", item);
      }
    }
    // A 302 is followed within the same try: the next status line is the
    // one of the redirect target.
    if (state.response_code != 302) state.status_parsed = true;
  } else {
    LOG_TRACE("Already get size, header item: {}.", item);
  }
  if (state.expect_status && state.status_parsed) {
    LowerInPlace(item);
    size_t length = item.find("content-length:");
    if (length != std::string::npos) {
      size_t begin = length + 15;
      size_t feed = item.find('\n', begin);
      if (feed != std::string::npos) {
        size_t end = feed > begin && item[feed - 1] == '\r' ? feed - 1 : feed;
        uint64_t size = std::strtoull(item.substr(begin, end - begin).c_str(), nullptr, 10);
        LOG_TRACE("downloading file size: {}, size from verifyinfo:{}.", size, 0);
      }
    }
  }
  return true;
}

TransferVerdict DecideTransferResult(const TransferFacts& facts) {
  if (facts.rsp == 404) return {false, kTaskNotFound};
  // A response that did not fit its range never makes the destination.
  if (facts.reply_refused) return {false, kTaskRangeMismatch};
  if (facts.block_done) return {true, kTaskSuccess};
  if (facts.stopped) return {false, kTaskStopped};
  if (facts.last_code != 0) return {false, static_cast<uint32_t>(facts.last_code)};
  if (facts.rsp < 200 || facts.rsp > 299) return {false, kTaskBadStatus};
  // The last request completed with a 2xx status but the block is short (a
  // body without a length that ended early, a server whose file is smaller
  // than the size given): the file is incomplete, which is a failure.
  return {false, kTaskPartialFile};
}

}  // namespace orbion_mac::modules
