#pragma once

// Reads what the range rules need of the last response of a libcurl
// handle: status, Content-Range, Content-Length and validators.
//
// Threads: the thread that drives the handle (also inside its callbacks).

#include <curl/curl.h>

#include "range_rules.h"

namespace orbion_mac::modules {

ReplyHead ReadReplyHead(CURL* handle);

}  // namespace orbion_mac::modules
