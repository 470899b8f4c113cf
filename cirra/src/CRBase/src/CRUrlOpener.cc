#include "CRUrlOpener.h"

#include <mutex>
#include <string>

#include "CRLog.h"
#include "CRWebAddress.h"
#include "workspace.h"

namespace {

std::mutex g_mutex;
CRUrlOpener::Opener g_opener;

// The desktop's opener, started with an argument vector (no shell) and the
// default signal mask and dispositions: the programs block their stop
// signals in every thread, and a browser started with them blocked would
// never end on SIGTERM. Reaped when it ends, without waiting for it (it
// may be the browser itself, for as long as it runs).
bool OpenOnTheDesktop(const QUrl& url) {
  std::string error;
  const pid_t pid =
      orbion_platform::StartDetached({"xdg-open", url.toEncoded().toStdString()}, &error);
  if (pid < 0) {
    CR_LOG_ERRO("cannot open %s: xdg-open: %s", url.toDisplayString().toStdString().c_str(), error.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool CRUrlOpener::open(const QUrl& url) {
  // An address without a scheme is no page, and one that began with "-"
  // would be taken for an option of the opener.
  if (url.isEmpty() || url.isRelative()) {
    CR_LOG_ERRO("refused to open an address without a scheme: %s", url.toEncoded().toStdString().c_str());
    return false;
  }
  if (!url.isValid()) {
    CR_LOG_ERRO("refused to open a \"%s\" address: no valid URL: %s", url.scheme().toStdString().c_str(),
                url.errorString().toStdString().c_str());
    return false;
  }
  // Only web pages: the address handed over is checked as it stands.
  const std::string address = url.toEncoded().toStdString();
  const CRWebAddressCheck check = CRCheckWebAddress(address);
  if (!check.webPage) {
    // libcurl reads no address of an unknown scheme without "//" after it
    // ("javascript:", "mailto:"): the scheme named is then Qt's reading.
    const std::string scheme = check.scheme.empty() ? url.scheme().toStdString() : check.scheme;
    const std::string why = check.problem.empty() ? std::string() : " (libcurl: " + check.problem + ")";
    CR_LOG_ERRO("refused to open a \"%s\" address: only http and https open%s: %s", scheme.c_str(), why.c_str(),
                address.c_str());
    return false;
  }
  Opener opener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    opener = g_opener;
  }
  if (opener) return opener(url);
  return OpenOnTheDesktop(url);
}

CRUrlOpener::Opener CRUrlOpener::setOpener(Opener opener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Opener previous = std::move(g_opener);
  g_opener = std::move(opener);
  return previous;
}
