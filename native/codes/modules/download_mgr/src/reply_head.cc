/*
 * Fills a ReplyHead from libcurl's record of a response: an absent header gives empty text, an
 * unknown length leaves the field's default.
 */
#include "reply_head.h"

#include <string>

namespace orbion_mac::modules {
namespace {

// The header's value in the last response; empty when absent.
std::string HeaderValue(CURL* handle, const char* name) {
  curl_header* header = nullptr;
  // Request -1 means the last one, so after redirects the final response is read.
  if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == nullptr ||
      header->value == nullptr) {
    return {};
  }
  // Copied out, since the next curl_easy_header call may overwrite the struct.
  return header->value;
}

}  // namespace

ReplyHead ReadReplyHead(CURL* handle) {
  ReplyHead reply;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    reply.content_length = length;
  }
  reply.range = ParseContentRange(HeaderValue(handle, "Content-Range"));
  reply.etag = HeaderValue(handle, "ETag");
  reply.last_modified = HeaderValue(handle, "Last-Modified");
  return reply;
}

}  // namespace orbion_mac::modules
