#pragma once

// Which addresses open as web pages: those libcurl reads as a URL whose
// scheme is http or https (in any case). Anything else handed to the
// desktop's opener would open with whatever application the desktop has
// for it: a local file (file:), a script (javascript:), or any program
// that registered a scheme of its own.

#include <string>

struct CRWebAddressCheck {
  bool webPage = false;
  std::string scheme;   // as libcurl reads it, in lower case; empty when it reads no URL
  std::string problem;  // libcurl's reason when it reads no URL
};

CRWebAddressCheck CRCheckWebAddress(const std::string& address);
