// The game side of the stand-in's SDK object: each call is journalled (a
// token only by its length), then handed to the game session.

#include <cmath>

#include "CirraSDKInterface.h"
#include "frame_painter.h"
#include "journal.h"
#include "sdk_pimpl.h"

using cirrasdk_standin::JournalCall;
using cirrasdk_standin::VideoSettings;

namespace {

// Null in the journal means the caller passed no value; an empty string stays an empty string.
Json::Value Text(const std::optional<std::string>& text) {
  return text ? Json::Value(*text) : Json::Value(Json::nullValue);
}

// Journal numbers stay valid JSON whatever the caller passed.
Json::Value Real(double v) { return std::isfinite(v) ? Json::Value(v) : Json::Value(Json::nullValue); }

}  // namespace

void CirraSDKInterface::startGameWithToken(const std::optional<std::string>& userId, int64_t gameID,
                                           const std::optional<std::string>& openId, const std::string& sessionKey,
                                           const std::optional<std::string>& cirraToken, int32_t vipFlags,
                                           const std::string& launchParam, const std::optional<std::string>& cmdLine,
                                           const std::string& zoneId,
                                           std::shared_ptr<CGGameStatusResultListener> listener) {
  Json::Value f(Json::objectValue);
  f["userId"] = Text(userId);
  f["gameID"] = static_cast<Json::Int64>(gameID);
  f["openId"] = Text(openId);
  f["sessionKeyLength"] = static_cast<Json::UInt64>(sessionKey.size());
  // An absent token and an empty one both show as length 0 here.
  f["cirraTokenLength"] = static_cast<Json::UInt64>(cirraToken ? cirraToken->size() : 0);
  f["vipFlags"] = vipFlags;
  f["launchParam"] = launchParam;
  f["cmdLine"] = Text(cmdLine);
  f["zoneId"] = zoneId;
  JournalCall("startGameWithToken", f);
  // An absent token is passed on as an empty string, whereas startGame passes nullopt. That
  // difference lets the session tell a token start without a token from a start that takes none.
  pimpl_->game.Start(cirraToken.value_or(""), gameID, std::move(listener));
}

void CirraSDKInterface::startGame(const std::optional<std::string>& userId, int64_t gameID,
                                  const std::optional<std::string>& cmdLine, const std::string& zoneId,
                                  std::shared_ptr<CGGameStatusResultListener> listener) {
  Json::Value f(Json::objectValue);
  f["userId"] = Text(userId);
  f["gameID"] = static_cast<Json::Int64>(gameID);
  f["cmdLine"] = Text(cmdLine);
  f["zoneId"] = zoneId;
  JournalCall("startGame", f);
  // nullopt marks a start that has no token parameter; see startGameWithToken for the other case.
  pimpl_->game.Start(std::nullopt, gameID, std::move(listener));
}

void CirraSDKInterface::playGame(CGVideoFrameSink* videoView, std::shared_ptr<CGGameStatusResultListener> listener) {
  Json::Value f(Json::objectValue);
  // Only whether a view was given is journalled, as a pointer value would differ from run to run.
  // A null view is still passed on to the session.
  f["videoView"] = videoView != nullptr;
  JournalCall("playGame", f);
  pimpl_->game.Play(videoView, std::move(listener));
}

void CirraSDKInterface::setVideoFrameSink(CGVideoFrameSink* sink) {
  Json::Value f(Json::objectValue);
  f["sink"] = sink != nullptr;
  JournalCall("setVideoFrameSink", f);
  // A null sink is forwarded like any other and journalled as false.
  pimpl_->game.SetSink(sink);
}

void CirraSDKInterface::scheduleGame(std::shared_ptr<CGGameStatusResultListener> listener) {
  JournalCall("scheduleGame");
  pimpl_->game.Schedule(std::move(listener));
}

void CirraSDKInterface::doBandwidthTest(std::shared_ptr<CGGameStatusResultListener> listener) {
  JournalCall("doBandwidthTest");
  pimpl_->game.BandwidthTest(std::move(listener));
}

void CirraSDKInterface::stopGame() {
  JournalCall("stopGame");
  pimpl_->game.Stop();
}

void CirraSDKInterface::suspendGame() {
  JournalCall("suspendGame");
  // Suspend and resume set one flag to a fixed value rather than toggling it, so each call names
  // the state it wants.
  pimpl_->game.SetSuspended(true);
}

void CirraSDKInterface::resumeGame() {
  JournalCall("resumeGame");
  pimpl_->game.SetSuspended(false);
}

// The bytes themselves go neither to the journal nor to the session; both get the channel and the
// length. A null buffer with length 0 is accepted, a null buffer with length 4 or any buffer with
// length -1 is refused.
void CirraSDKInterface::sendChannelData(int32_t channel, const uint8_t* data, int32_t len) {
  Json::Value f(Json::objectValue);
  f["channel"] = channel;
  f["len"] = len;
  // A length the buffer cannot hold is refused rather than read past.
  const bool refused = len < 0 || (data == nullptr && len != 0);
  // The key is written only for a refused call, so its absence means the data was accepted.
  if (refused) f["refused"] = true;
  JournalCall("sendChannelData", f);
  if (!refused) pimpl_->game.ChannelData(channel, len);
}

// Only journalled: the game session is not told and no listener answers.
void CirraSDKInterface::reportExecute(const std::string& userId, const std::string& gameId,
                                      const std::string& cirraToken, const std::string& ruleName,
                                      const std::string& traceId) {
  Json::Value f(Json::objectValue);
  f["userId"] = userId;
  f["gameId"] = gameId;
  f["cirraTokenLength"] = static_cast<Json::UInt64>(cirraToken.size());
  f["ruleName"] = ruleName;
  f["traceId"] = traceId;
  JournalCall("reportExecute", f);
}

std::optional<CirraSDKInterface::Dictionary> CirraSDKInterface::getGameTipsConfig() {
  JournalCall("getGameTipsConfig");
  return pimpl_->game.Tips();
}

// The call is journalled before the check, so a rejected size still shows up. Both sides must be
// positive: 1280 x 0 changes neither of them.
void CirraSDKInterface::setConfigResolution(int32_t width, int32_t height) {
  Json::Value f(Json::objectValue);
  f["width"] = width;
  f["height"] = height;
  JournalCall("setConfigResolution", f);
  if (width <= 0 || height <= 0) return;
  // The lambda refers to this call's parameters, so ChangeSettings has to run it before it
  // returns. The same holds for the other setters below.
  pimpl_->game.ChangeSettings([&](VideoSettings& s) {
    s.config_width = width;
    s.config_height = height;
  });
}

void CirraSDKInterface::setConfigFps(int32_t fps) {
  Json::Value f(Json::objectValue);
  f["fps"] = fps;
  JournalCall("setConfigFps", f);
  // Zero or a negative rate keeps the earlier setting.
  if (fps <= 0) return;
  pimpl_->game.ChangeSettings([&](VideoSettings& s) { s.config_fps = fps; });
}

void CirraSDKInterface::setEnableGameAdaptive(bool enable) {
  Json::Value f(Json::objectValue);
  f["enable"] = enable;
  JournalCall("setEnableGameAdaptive", f);
  // When this is on, ChooseVideoFormat prefers a usable render target size to the configured one;
  // both sizes stay stored, so switching back needs no new size.
  pimpl_->game.ChangeSettings([&](VideoSettings& s) { s.adaptive = enable; });
}

void CirraSDKInterface::sendSwitchGameVideo(int32_t width, int32_t height, int32_t fps) {
  Json::Value f(Json::objectValue);
  f["width"] = width;
  f["height"] = height;
  f["fps"] = fps;
  JournalCall("sendSwitchGameVideo", f);
  // Size and rate are judged apart but applied in one change: 0 x 720 at 30 keeps the old size and
  // sets 30 frames a second.
  pimpl_->game.ChangeSettings([&](VideoSettings& s) {
    if (width > 0 && height > 0) {
      s.config_width = width;
      s.config_height = height;
    }
    if (fps > 0) s.config_fps = fps;
  });
}

void CirraSDKInterface::updateRenderTargetSize(double width, double height) {
  Json::Value f(Json::objectValue);
  // Real guards the journal only; the settings below receive the raw doubles.
  f["width"] = Real(width);
  f["height"] = Real(height);
  JournalCall("updateRenderTargetSize", f);
  // Nothing is filtered here, not even NaN. ChooseVideoFormat decides whether the target is
  // usable, so a bad size replaces a good one and makes the format fall back to the configured
  // size.
  pimpl_->game.ChangeSettings([&](VideoSettings& s) {
    s.target_width = width;
    s.target_height = height;
  });
}

void CirraSDKInterface::sendCirraMouseKeyEvent(int32_t button, bool isPress, float xValue, float yValue) {
  Json::Value f(Json::objectValue);
  f["button"] = button;
  f["isPress"] = isPress;
  f["x"] = Real(xValue);
  f["y"] = Real(yValue);
  JournalCall("sendCirraMouseKeyEvent", f);
  // Each input call leaves a one-line description for the session, which is the text
  // PaintTestPattern takes as its last input.
  pimpl_->game.NoteInput(cirrasdk_standin::DescribeMouseKey(button, isPress, xValue, yValue));
}

void CirraSDKInterface::sendCirraMouseMoveEvent(float x, float yValue, float xDelta, float yDelta) {
  Json::Value f(Json::objectValue);
  f["x"] = Real(x);
  f["y"] = Real(yValue);
  f["xDelta"] = Real(xDelta);
  f["yDelta"] = Real(yDelta);
  JournalCall("sendCirraMouseMoveEvent", f);
  // The deltas are kept in the journal only; the description shows the position.
  pimpl_->game.NoteInput(cirrasdk_standin::DescribeMouseMove(x, yValue));
}

void CirraSDKInterface::sendCirraMouseWheelEvent(float delta) {
  Json::Value f(Json::objectValue);
  f["delta"] = Real(delta);
  JournalCall("sendCirraMouseWheelEvent", f);
  pimpl_->game.NoteInput(cirrasdk_standin::DescribeWheel(delta));
}

void CirraSDKInterface::sendCirraKeyboardKeyEvent(uint32_t keyCode, int32_t location, bool isPress, uint64_t toggle) {
  Json::Value f(Json::objectValue);
  f["keyCode"] = keyCode;
  f["location"] = location;
  f["isPress"] = isPress;
  f["toggle"] = static_cast<Json::UInt64>(toggle);
  JournalCall("sendCirraKeyboardKeyEvent", f);
  // `toggle` is the value DescribeKey calls flags and prints in hexadecimal, while the journal
  // holds it as a decimal number.
  pimpl_->game.NoteInput(cirrasdk_standin::DescribeKey(keyCode, location, isPress, toggle));
}

void CirraSDKInterface::sendCirraInputTextMessage(const std::string& text) {
  Json::Value f(Json::objectValue);
  // The journal keeps the whole text; DescribeText shortens it to 32 characters and replaces what
  // the frame font cannot show.
  f["text"] = text;
  JournalCall("sendCirraInputTextMessage", f);
  pimpl_->game.NoteInput(cirrasdk_standin::DescribeText(text));
}
