#include "CRUrlOpener.h"

#include <QDesktopServices>

#include <mutex>

namespace {

std::mutex g_mutex;
CRUrlOpener::Opener g_opener;

}  // namespace

bool CRUrlOpener::open(const QUrl& url) {
  if (url.isEmpty() || !url.isValid()) return false;
  Opener opener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    opener = g_opener;
  }
  if (opener) return opener(url);
  return QDesktopServices::openUrl(url);
}

CRUrlOpener::Opener CRUrlOpener::setOpener(Opener opener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Opener previous = std::move(g_opener);
  g_opener = std::move(opener);
  return previous;
}
