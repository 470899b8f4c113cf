// The SDK object of the stand-in: journals every call, answers from the
// scenario, and calls listeners on its own thread.

#include <atomic>
#include <mutex>

#include "CirraSDKInterface.h"
#include "journal.h"
#include "notifications.h"
#include "sdk_pimpl.h"
#include "standin_jwt.h"

using cirrasdk_standin::ErrorTriple;
using cirrasdk_standin::JournalCall;
using cirrasdk_standin::JournalCallback;

namespace {

// What a request made after uninit gets: the SDK is not initialised.
constexpr ErrorTriple kNotInitialised{0, 1, 0};

// Absent text is journalled as null, which keeps it apart from an empty string.
Json::Value OptionalText(const std::optional<std::string>& text) {
  return text ? Json::Value(*text) : Json::Value(Json::nullValue);
}

Json::Value ErrorFields(const ErrorTriple& e) {
  Json::Value v(Json::objectValue);
  v["module"] = e.module;
  v["code"] = e.code;
  v["subCode"] = e.sub_code;
  return v;
}

}  // namespace

CirraSDKInterface::CirraSDKInterface(std::shared_ptr<Pimpl> pimpl) : pimpl_(std::move(pimpl)) {}

CirraSDKInterface::~CirraSDKInterface() {
  // Journalled before anything is stopped, so the release stands ahead of whatever stopping the
  // game and running the queued tasks still writes.
  JournalCall("release");
  // The game first: its queued statuses are dropped, then the thread ends.
  pimpl_->game.Stop();
  pimpl_->thread.Stop();
}

// The object is returned even when the scenario sets an init error: the outcome reaches the caller
// through the listener alone, from a queued task.
std::shared_ptr<CirraSDKInterface> CirraSDKInterface::initWithListener(std::shared_ptr<CGInitResultListener> listener,
                                                                       int32_t envType,
                                                                       const std::optional<std::string>& userId,
                                                                       const std::optional<std::string>& openId) {
  Json::Value fields(Json::objectValue);
  fields["envType"] = envType;
  fields["userId"] = OptionalText(userId);
  fields["openId"] = OptionalText(openId);
  JournalCall("initWithListener", fields);
  auto pimpl = std::make_shared<Pimpl>();
  std::shared_ptr<CirraSDKInterface> sdk(new CirraSDKInterface(pimpl));
  // Copied out of the scenario so that the queued task holds plain values and does not keep the
  // pimpl alive.
  std::optional<ErrorTriple> error = pimpl->scenario.init_error;
  int controller_events = pimpl->scenario.controller_events;
  pimpl->Deliver([listener = std::move(listener), error, controller_events] {
    // Without a listener the task does nothing at all: no callback is journalled and no controller
    // notification is posted.
    if (!listener) return;
    if (error) {
      JournalCallback("onInitError", ErrorFields(*error));
      listener->onInitError(error->module, error->code, error->sub_code);
      return;
    }
    JournalCallback("onInitSuccess");
    listener->onInitSuccess();
    // Posted only after onInitSuccess has returned, so an observer added inside that callback is
    // in place for the first event. A count of zero or less posts none.
    for (int i = 0; i < controller_events; ++i) {
      cirrasdk_standin::PostNotification(kGameControllerValueChangeNotification);
    }
  });
  return sdk;
}

void CirraSDKInterface::setNetworkInterfaceType(int64_t type) {
  Json::Value fields(Json::objectValue);
  fields["type"] = static_cast<Json::Int64>(type);
  JournalCall("setNetworkInterfaceType", fields);
}

void CirraSDKInterface::enableBuiltinGamepadManager(bool enable) {
  Json::Value fields(Json::objectValue);
  fields["enable"] = enable;
  JournalCall("enableBuiltinGamepadManager", fields);
}

void CirraSDKInterface::reportLog(int32_t level, const std::string& file, const std::string& function, int32_t line,
                                  const std::string& content) {
  Json::Value fields(Json::objectValue);
  fields["level"] = level;
  fields["file"] = file;
  fields["function"] = function;
  fields["line"] = line;
  fields["content"] = content;
  JournalCall("reportLog", fields);
  if (pimpl_->scenario.report_log_notification) cirrasdk_standin::PostNotification(kStandinReportLogNotification);
}

// The flag makes later logins and exchanges fail with kNotInitialised. The callback thread is left
// running here, since those errors still have to be delivered; it ends in the destructor.
void CirraSDKInterface::uninit() {
  JournalCall("uninit");
  pimpl_->initialised = false;
  pimpl_->game.Uninit();
}

std::optional<CirraSDKInterface::Dictionary> CirraSDKInterface::getUpdateInformation() {
  JournalCall("getUpdateInformation");
  return pimpl_->scenario.update_information;
}

void CirraSDKInterface::loginAuthByJWT(const std::string& jwt, const std::string& vireoGameId,
                                       std::shared_ptr<CGAuthorizedResultListener> listener) {
  Json::Value fields(Json::objectValue);
  // The ticket is a secret: its length only.
  fields["jwtLength"] = static_cast<Json::UInt64>(jwt.size());
  fields["vireoGameId"] = vireoGameId;
  JournalCall("loginAuthByJWT", fields);
  // A reference for the checks below, but the task's capture of `s` by value copies the whole
  // scenario, so the task can read it after this call has returned.
  const auto& s = pimpl_->scenario;
  // Without a list, the ticket form the streaming library mints: any other
  // ticket is refused, as the service refuses what it did not issue.
  bool accepted =
      !jwt.empty() && (s.accepted_tickets ? s.accepted_tickets->count(jwt) > 0 : standin::IsStandinJwt(jwt));
  std::optional<ErrorTriple> error;
  // The uninit check comes before the ticket check: an empty ticket sent after uninit gets module
  // 0, code 1, subCode 0, not the scenario's auth error.
  if (!pimpl_->initialised) {
    error = kNotInitialised;
  } else if (!accepted) {
    error = s.auth_error;
  }
  pimpl_->Deliver([listener = std::move(listener), error, s] {
    if (!listener) return;
    if (error) {
      JournalCallback("onAuthError", ErrorFields(*error));
      listener->onAuthError(error->module, error->code, error->sub_code);
      return;
    }
    Json::Value f(Json::objectValue);
    // The journal gets the ids and the type only; the session and the token go to the listener
    // without being written down.
    f["openId"] = s.open_id;
    f["userId"] = s.user_id;
    f["type"] = s.auth_type;
    JournalCallback("onAuthSuccess", f);
    listener->onAuthSuccess(s.open_id, s.user_id, s.session, s.token, s.auth_type);
  });
}

// Resolves the game and picks the error now, on the caller's thread; the queued task only reports
// the result. The session key is journalled by its length.
void CirraSDKInterface::reqeustExchangeGameId(int64_t gameId, const std::string& sessionKey,
                                              std::shared_ptr<CGGameIdExchangeListener> listener) {
  Json::Value fields(Json::objectValue);
  fields["gameId"] = static_cast<Json::Int64>(gameId);
  fields["sessionKeyLength"] = static_cast<Json::UInt64>(sessionKey.size());
  JournalCall("reqeustExchangeGameId", fields);
  const auto& s = pimpl_->scenario;
  std::optional<cirrasdk_standin::ExchangedGame> game;
  // A scenario with a game list knows those ids and no others, so an empty list refuses every id.
  if (s.games) {
    auto it = s.games->find(gameId);
    if (it != s.games->end()) game = it->second;
  } else if (gameId > 0 && gameId <= INT32_MAX) {
    // Without a list any positive id that fits 32 bits is made up on the spot: 42 becomes game 42,
    // "Game 42", type 0. The range check above keeps the cast from changing the id.
    game = cirrasdk_standin::ExchangedGame{static_cast<int32_t>(gameId), "Game " + std::to_string(gameId), 0};
  }
  std::optional<ErrorTriple> error;
  // Uninit again outranks the other reasons. After that the key must equal the token that
  // onAuthSuccess hands out, and an empty key is refused even if the scenario's token is empty
  // too.
  if (!pimpl_->initialised) {
    error = kNotInitialised;
  } else if (!game || sessionKey.empty() || sessionKey != s.token) {
    error = s.exchange_error;
  }
  pimpl_->Deliver([listener = std::move(listener), error, game] {
    if (!listener) return;
    if (error) {
      JournalCallback("onError", ErrorFields(*error));
      listener->onError(error->module, error->code, error->sub_code);
      return;
    }
    Json::Value f(Json::objectValue);
    f["gameId"] = game->game_id;
    f["gameName"] = game->name;
    f["gameType"] = game->type;
    JournalCallback("onExchangeSuccess", f);
    listener->onExchangeSuccess(game->game_id, game->name, game->type);
  });
}

std::string CirraSDKInterface::bundleVersion() { return CIRRASDK_BUNDLE_VERSION; }
