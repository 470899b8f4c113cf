#pragma once

// The dialog for an error of the cloud-gaming SDK (module, code, sub-code).
// processErrorCode may be called from any thread: it returns at once and
// chooses and shows the dialog on the main thread.

#include <QWidget>

#include <cstdint>
#include <functional>

class CRErrorCodeUtils {
 public:
  using WindowCallback = std::function<QWidget*()>;
  using CompletionHandler = std::function<void(int64_t returnCode)>;

  enum class Dialog {
    kUnsupportedDevice,  // code -1 of module 0
    kSessionExpired,     // sub-code 22001 or 22003
    kRegister,           // code 20003, sub-code 21008..21011
    kDownload,           // code 20203
    kFeedback,           // everything else
  };

  // The dialog for an error, first rule that fits.
  static Dialog ChooseDialog(int64_t code, int64_t subCode, int64_t module);

  // The parent window is what `window` returns, else the program's main
  // window (its visible QMainWindow); without one the alert floats. The
  // session-expired alert never calls `handler`: it posts
  // CIRRA_EVENT_GAME_SESSION_ERROR when it ends, and the plug-in program
  // reacts to that event.
  static void processErrorCode(int64_t code, int64_t subCode, int64_t module, WindowCallback window,
                               CompletionHandler handler);

  // The main thread's part of processErrorCode.
  static void showErrorDialog(int64_t code, int64_t subCode, int64_t module, QWidget* parent,
                              CompletionHandler handler);
};
