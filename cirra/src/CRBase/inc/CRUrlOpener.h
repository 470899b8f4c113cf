#pragma once

// Opens web pages (Register, Download, the feedback page) in the user's
// browser. Tests replace the opener to see the address instead of starting a
// browser; the default hands the address to the desktop's opener
// (xdg-open), which starts with the default signal mask and dispositions
// whatever the program blocks or ignores.

#include <QUrl>

#include <functional>

class CRUrlOpener {
 public:
  using Opener = std::function<bool(const QUrl&)>;

  // Returns what the opener returned; false for an empty, invalid or
  // relative address (one without a scheme), and for one that is no web
  // page's (CRCheckWebAddress; one line names its scheme): neither reaches
  // the opener.
  static bool open(const QUrl& url);

  // Installs `opener` (an empty one restores the desktop's); returns the one
  // it replaced.
  static Opener setOpener(Opener opener);
};
