#include "UI/GameWindowController.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPalette>
#include <QString>
#include <QThread>
#include <QUrl>

#include "CRAlertDialog.h"
#include "CRErrorCodeUtils.h"
#include "CRGameInfoCache.h"
#include "CRLog.h"
#include "CRUrlOpener.h"
#include "CirraSdkManager.h"
#include "Logic/CRGameManager.h"
#include "Logic/GameStatusRules.h"
#include "MainQueue.h"

using crgame::Dictionary;
using crgame::Entry;
using crgame::IntegerValue;
using crgame::StatusHandler;
using crgame::StringValue;
using crgame::Value;

namespace {

std::string Describe(const Dictionary& context) { return orbion_platform::plist::Describe(Value(context)); }

}  // namespace

GameWindowController::GameWindowController() = default;

GameWindowController::~GameWindowController() {
  if (!window_) return;
  // The SDK may let go of its listener on its own thread: the window then
  // goes on the main thread.
  if (QThread::currentThread() == window_->thread()) {
    delete window_.data();
  } else {
    window_->deleteLater();
  }
}

void GameWindowController::setGameLaunchStatusListener(std::weak_ptr<CRGameManager> listener) {
  std::lock_guard lock(mutex_);
  _gameLaunchStatusListener = std::move(listener);
}

std::shared_ptr<CRGameManager> GameWindowController::listener() const {
  std::lock_guard lock(mutex_);
  return _gameLaunchStatusListener.lock();
}

void GameWindowController::setGameInfo(const Dictionary& gameInfo) {
  std::lock_guard lock(mutex_);
  _gameInfo = gameInfo;
}

Dictionary GameWindowController::gameInfo() const {
  std::lock_guard lock(mutex_);
  return _gameInfo;
}

void GameWindowController::ensureWindowLoaded() {
  if (window_) return;
  _firstVideoFrameProceeded = false;
  _outputDebugInfo = true;
  _gameCursorVisible = true;
  {
    std::lock_guard lock(mutex_);
    _cursorImageDataMap.clear();
  }
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setObjectName("GameWindow");
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, Qt::black);
  window->setPalette(palette);
  window->resize(1280, 720);
  window->setWindowTitle(QString::fromStdString(StringValue(Entry(gameInfo(), "name")).value_or("")));
  window_ = window;
  if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) sdk->playGame(nullptr, shared_from_this());
}

void GameWindowController::showWindow() {
  if (!window_) return;
  window_->show();
  window_->raise();
  window_->activateWindow();
}

std::optional<Dictionary> GameWindowController::cursorImageData(const Value& index) const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : _cursorImageDataMap) {
    if (key == index) return entry;
  }
  return std::nullopt;
}

void GameWindowController::passOn(int32_t status, const Dictionary& context) {
  if (auto session = listener()) session->onGameStatus(status, context);
}

void GameWindowController::onGameStatus(int32_t status, const Dictionary& context) {
  if (crgame::IsStatusTraced(status)) {
    CR_LOG_CONSOLE(CRLog::kDebg, "game status: %d: %s", status, Describe(context).c_str());
  }
  switch (crgame::RouteOfStatus(status).handler) {
    case StatusHandler::kWaitingForFirstVideoFrame: return onWaitingForFirstVideoFrame(context);
    case StatusHandler::kFirstVideoFrame: return onFirstVideoFrame(context);
    case StatusHandler::kGameStartFailed: return onGameStartFailed(context);
    case StatusHandler::kGameRuntimeError: return onGameRuntimeError(context);
    case StatusHandler::kGameQuit: return onGameQuit(context);
    case StatusHandler::kGameReconnecting: return onGameReconnecting(context);
    case StatusHandler::kGameReconnected: return onGameReconnected(context);
    case StatusHandler::kUpdateCursorVisibility: return onUpdateCursorVisibility(context);
    case StatusHandler::kUpdateCursorImageData: return onUpdateCursorImageData(context);
    case StatusHandler::kUpdateCursorImageIndex: return onUpdateCursorImageIndex(context);
    case StatusHandler::kGameRequestWebsite: return onGameRequestWebsite(context);
    case StatusHandler::kGameKickedByOtherDevice: return onGameKickedByOtherDevice(context);
    case StatusHandler::kChildProtectTimingInstruction: return onChildProtectTimingInstruction(context);
    case StatusHandler::kGameDebugInfo: return onGameDebugInfo(context);
    case StatusHandler::kChannelMsg:
      // The channel message reaches the parent as a status report.
      return passOn(215, context);
    case StatusHandler::kUpdateCursorPosition:
      // Positions move the game's cursor only while the mouse is captured,
      // which this window does not do yet.
      CR_LOG_CONSOLE(CRLog::kDebg, "onUpdateCursorPosition: %s", Describe(context).c_str());
      return;
    case StatusHandler::kGameStatistic:
    case StatusHandler::kGameImeStatesChanged:
    case StatusHandler::kGameImePositionChanged:
    case StatusHandler::kGameStatusMaintain:
      // For the overlay, which the window does not have yet.
      return;
    case StatusHandler::kDropped:
      return;
    case StatusHandler::kUnknown:
      CR_LOG_CONSOLE(CRLog::kDebg, "unknown game status: %d, with context %s", status, Describe(context).c_str());
      return;
  }
}

void GameWindowController::onWaitingForFirstVideoFrame(const Dictionary& context) {
  CR_LOG_INFO("waiting for first video frame: %s", Describe(context).c_str());
  _firstVideoFrameProceeded = false;
  passOn(31, context);
}

void GameWindowController::onFirstVideoFrame(const Dictionary& context) {
  CR_LOG_INFO("first video frame is coming in: %s", Describe(context).c_str());
  passOn(32, context);
  _firstVideoFrameProceeded = true;
}

void GameWindowController::onGameStartFailed(const Dictionary& context) {
  CR_LOG_ERRO("failed to start the game: %s", Describe(context).c_str());
  passOn(34, context);
}

void GameWindowController::onGameRuntimeError(const Dictionary& context) {
  CR_LOG_ERRO("game runtime error: %s", Describe(context).c_str());
  if (!_isReconnection && !_firstVideoFrameProceeded) {
    passOn(34, context);
    return;
  }
  if (auto manager = listener()) manager->stopIdleWatch();
  const int64_t code = IntegerValue(Entry(context, "errorCode"));
  const int64_t subCode = IntegerValue(Entry(context, "subCode"));
  const int64_t module = IntegerValue(Entry(context, "errorModule"));
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak, code, subCode, module] {
    CRErrorCodeUtils::processErrorCode(
        code, subCode, module,
        [weak]() -> QWidget* {
          auto self = weak.lock();
          return self ? self->window() : nullptr;
        },
        [weak](int64_t) {
          auto self = weak.lock();
          if (auto session = self ? self->listener() : nullptr) session->quitGame();
        });
  });
}

void GameWindowController::onGameQuit(const Dictionary& context) {
  CR_LOG_INFO("game quit: %s", Describe(context).c_str());
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak] {
    auto self = weak.lock();
    if (auto session = self ? self->listener() : nullptr) session->quitGame();
  });
}

void GameWindowController::onGameReconnecting(const Dictionary&) { _isReconnection = true; }

void GameWindowController::onGameReconnected(const Dictionary&) {
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  cirra4orbion::RunOnMain([weak] {
    if (auto self = weak.lock()) self->_isReconnection = false;
  });
}

void GameWindowController::onUpdateCursorVisibility(const Dictionary& context) {
  CR_LOG_CONSOLE(CRLog::kDebg, "onUpdateCursorVisibility: %s", Describe(context).c_str());
  _gameCursorVisible = crgame::BoolValue(Entry(context, "visible"));
}

void GameWindowController::onUpdateCursorImageData(const Dictionary& context) {
  CR_LOG_CONSOLE(CRLog::kDebg, "update cursor image data %s", Describe(context).c_str());
  auto checked = crgame::CheckCursorImageData(context);
  if (const std::string* error = std::get_if<std::string>(&checked)) {
    CR_LOG_ERRO("%s", error->c_str());
    return;
  }
  auto& entry = std::get<crgame::CursorImageEntry>(checked);
  const Value index = *Entry(context, "index");
  Dictionary stored{{"hx", entry.hx}, {"hy", entry.hy}, {"data", Value(entry.data)}};
  {
    std::lock_guard lock(mutex_);
    bool replaced = false;
    for (auto& [key, value] : _cursorImageDataMap) {
      if (key == index) {
        value = stored;
        replaced = true;
      }
    }
    if (!replaced) _cursorImageDataMap.emplace_back(index, stored);
  }
  updateCursorImage(entry.data, entry.hx, entry.hy);
}

void GameWindowController::onUpdateCursorImageIndex(const Dictionary& context) {
  CR_LOG_CONSOLE(CRLog::kDebg, "update cursor image index %s", Describe(context).c_str());
  const Value* index = Entry(context, "index");
  if (index == nullptr) {
    CR_LOG_ERRO("invalid cursor index data, missing {index}");
    return;
  }
  const std::optional<Dictionary> entry = cursorImageData(*index);
  if (!entry) {
    CR_LOG_ERRO("no cursor image data found at index %s", orbion_platform::plist::Describe(*index).c_str());
    return;
  }
  if (auto error = crgame::CheckCursorImageEntry(*entry)) {
    CR_LOG_ERRO("%s", error->c_str());
    return;
  }
  const Value::Data* data = Entry(*entry, "data")->AsData();
  updateCursorImage(data != nullptr ? *data : Value::Data{}, *Entry(*entry, "hx"), *Entry(*entry, "hy"));
}

bool GameWindowController::updateCursorImage(const Value::Data& data, const Value&, const Value&) {
  QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > crgame::kMaxCursorImageSide || size.height() > crgame::kMaxCursorImageSide) {
    CR_LOG_ERRO("cursor image refused: %dx%d", size.width(), size.height());
    return false;
  }
  if (reader.read().isNull()) {
    CR_LOG_ERRO("cursor image unreadable: %s", reader.errorString().toStdString().c_str());
    return false;
  }
  // The cursor view that shows the image comes with the game's view.
  return true;
}

void GameWindowController::onGameRequestWebsite(const Dictionary& context) {
  if (IntegerValue(Entry(context, "code")) != 0) return;
  const Value* request = Entry(context, "url_request");
  const Dictionary* requestDict = request != nullptr ? request->AsDictionary() : nullptr;
  const std::optional<std::string> url = requestDict != nullptr ? StringValue(Entry(*requestDict, "url")) : std::nullopt;
  if (!url || url->empty()) return;
  openWebPage(crgame::PercentEncodeWebAddress(*url));
}

void GameWindowController::openWebPage(const std::string& address) {
  if (!crgame::IsWebAddress(address)) {
    CR_LOG_ERRO("refused to open an address that is not a web page: %s", address.c_str());
    return;
  }
  cirra4orbion::RunOnMain([address] {
    QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid()) url = QUrl(QString::fromStdString(address), QUrl::TolerantMode);
    CRUrlOpener::open(url);
  });
}

void GameWindowController::onGameKickedByOtherDevice(const Dictionary& context) {
  CR_LOG_ERRO("game kicked by other login device error: %s", Describe(context).c_str());
  passOn(209, context);
}

void GameWindowController::onChildProtectTimingInstruction(const Dictionary& context) {
  auto session = listener();
  const std::optional<crgame::PlayTimeInstruction> instruction =
      crgame::PlayTimeRule(context, session ? session->userId() : std::nullopt,
                           session ? session->token() : std::nullopt, gameInfo());
  if (!instruction) return;
  if (auto sdk = CirraSdkManager::sharedInstance().sdkInstance()) {
    sdk->reportExecute(instruction->userId, instruction->gameId, instruction->token, instruction->ruleName,
                       instruction->traceId);
  }
  if (instruction->type == 3) {
    if (instruction->url) openWebPage(*instruction->url);
    return;
  }
  std::weak_ptr<GameWindowController> weak = weak_from_this();
  const bool quitAfter = instruction->type == 2;
  const QString message = QString::fromStdString(instruction->message.value_or(""));
  cirra4orbion::RunOnMain([weak, quitAfter, message] {
    auto self = weak.lock();
    if (!self) return;
    CRAlertDialog::showModalAlertForWindow(self->window(), message, QString(), [weak, quitAfter](int64_t) {
      auto controller = weak.lock();
      if (!quitAfter || !controller) return;
      if (auto session = controller->listener()) session->quitGame();
    });
  });
}

void GameWindowController::onGameDebugInfo(const Dictionary& context) {
  if (!_outputDebugInfo.exchange(false)) return;
  CR_LOG_INFO("Game debug info:%s", Describe(context).c_str());
  for (const auto& [contextKey, cacheKey] : crgame::DebugInfoCacheKeys()) {
    const Value* value = Entry(context, contextKey);
    CRGameInfoCache::sharedInstance().putValue(value != nullptr ? std::optional<Value>(*value) : std::nullopt,
                                               cacheKey);
  }
}
