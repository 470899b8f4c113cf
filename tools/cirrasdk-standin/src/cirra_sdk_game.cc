// The game side of the stand-in's SDK object.

#include "CirraSDKInterface.h"
#include "journal.h"
#include "sdk_pimpl.h"

using cirrasdk_standin::JournalCall;
using cirrasdk_standin::JournalCallback;

namespace {
void Refuse(CirraSDKInterface::Pimpl& p, std::shared_ptr<CGGameStatusResultListener> listener) {
  p.Deliver([listener = std::move(listener)] {
    if (!listener) return;
    CirraSDKInterface::Dictionary context{{"code", 1}, {"subCode", 0}};
    JournalCallback("onGameStatus");
    listener->onGameStatus(cg_game_status::kStartFailed, context);
  });
}
}  // namespace

void CirraSDKInterface::startGameWithToken(const std::optional<std::string>&, int64_t,
                                           const std::optional<std::string>&, const std::string&,
                                           const std::optional<std::string>&, int32_t, const std::string&,
                                           const std::optional<std::string>&, const std::string&,
                                           std::shared_ptr<CGGameStatusResultListener> listener) {
  JournalCall("startGameWithToken");
  Refuse(*pimpl_, std::move(listener));
}
void CirraSDKInterface::startGame(const std::optional<std::string>&, int64_t, const std::optional<std::string>&,
                                  const std::string&, std::shared_ptr<CGGameStatusResultListener> listener) {
  JournalCall("startGame");
  Refuse(*pimpl_, std::move(listener));
}
void CirraSDKInterface::playGame(CGVideoFrameSink*, std::shared_ptr<CGGameStatusResultListener>) {
  JournalCall("playGame");
}
void CirraSDKInterface::setVideoFrameSink(CGVideoFrameSink*) { JournalCall("setVideoFrameSink"); }
void CirraSDKInterface::scheduleGame(std::shared_ptr<CGGameStatusResultListener> listener) {
  JournalCall("scheduleGame");
  Refuse(*pimpl_, std::move(listener));
}
void CirraSDKInterface::doBandwidthTest(std::shared_ptr<CGGameStatusResultListener> listener) {
  JournalCall("doBandwidthTest");
  Refuse(*pimpl_, std::move(listener));
}
void CirraSDKInterface::stopGame() { JournalCall("stopGame"); }
void CirraSDKInterface::suspendGame() { JournalCall("suspendGame"); }
void CirraSDKInterface::resumeGame() { JournalCall("resumeGame"); }
void CirraSDKInterface::sendChannelData(int32_t, const uint8_t*, int32_t) { JournalCall("sendChannelData"); }
void CirraSDKInterface::reportExecute(const std::string&, const std::string&, const std::string&, const std::string&,
                                      const std::string&) {
  JournalCall("reportExecute");
}
std::optional<CirraSDKInterface::Dictionary> CirraSDKInterface::getGameTipsConfig() {
  JournalCall("getGameTipsConfig");
  return std::nullopt;
}
void CirraSDKInterface::setConfigResolution(int32_t, int32_t) { JournalCall("setConfigResolution"); }
void CirraSDKInterface::setConfigFps(int32_t) { JournalCall("setConfigFps"); }
void CirraSDKInterface::setEnableGameAdaptive(bool) { JournalCall("setEnableGameAdaptive"); }
void CirraSDKInterface::sendSwitchGameVideo(int32_t, int32_t, int32_t) { JournalCall("sendSwitchGameVideo"); }
void CirraSDKInterface::updateRenderTargetSize(double, double) { JournalCall("updateRenderTargetSize"); }
void CirraSDKInterface::sendCirraMouseKeyEvent(int32_t, bool, float, float) { JournalCall("sendCirraMouseKeyEvent"); }
void CirraSDKInterface::sendCirraMouseMoveEvent(float, float, float, float) { JournalCall("sendCirraMouseMoveEvent"); }
void CirraSDKInterface::sendCirraMouseWheelEvent(float) { JournalCall("sendCirraMouseWheelEvent"); }
void CirraSDKInterface::sendCirraKeyboardKeyEvent(uint32_t, int32_t, bool, uint64_t) {
  JournalCall("sendCirraKeyboardKeyEvent");
}
void CirraSDKInterface::sendCirraInputTextMessage(const std::string&) { JournalCall("sendCirraInputTextMessage"); }
