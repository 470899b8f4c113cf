/*
 * Fills the protobuf envelopes that the bridge sends. Each builder makes a local message, sets its
 * command, writes the payload through a mutable accessor, which creates the submessage, and
 * returns the result by value. Nothing is kept between calls, so events on several threads can
 * build messages without a lock. Small templates share the filling of payloads that have different
 * types but the same fields.
 */
#include "ui_messages.h"

namespace orbion_mac::modules::ui_messages {

namespace ui = orbion_data::ob_ui;

namespace {

// The launch and stop answers have payload and error types of their own,
// filled alike: the game, and the failure's code when there is one.
template <class Rsp>
void FillGameOutcome(Rsp* rsp, uint64_t game_id, int code) {
  // Code 0 must return before mutable_error_info(), since that call alone would create the error
  // submessage and make a success look as if it carried an error.
  rsp->set_game_id(game_id);
  if (code == 0) return;
  auto* error = rsp->mutable_error_info();
  // The field is unsigned, so a negative code wraps: -1 is sent as 4294967295.
  error->set_code(static_cast<uint32_t>(code));
  error->set_sub_code(0);
  error->set_error_info("");
}

// An answer that echoes its request's sequence number.
OrbionMessage AnswerTo(uint64_t req_seq, ui::OrbionCmd cmd) {
  OrbionMessage answer;
  answer.set_cmd(cmd);
  answer.set_rsp_seq(req_seq);
  return answer;
}

// A notice whose payload is the game id alone.
template <class Payload>
OrbionMessage GameIdNotice(ui::OrbionCmd cmd, Payload* (OrbionMessage::*payload)(), uint64_t game_id) {
  // The accessor pointer selects the payload, and its type is deduced from it. The caller must
  // pass a command and an accessor that belong together.
  OrbionMessage notice;
  notice.set_cmd(cmd);
  (notice.*payload)()->set_game_id(game_id);
  return notice;
}

}  // namespace

OrbionMessage LaunchRefusal(uint64_t req_seq, uint64_t game_id, int code) {
  OrbionMessage answer = AnswerTo(req_seq, ui::CMD_OB2UI_LAUNCH_GAME_RESPONSE);
  auto* rsp = answer.mutable_launch_game_rsp();
  FillGameOutcome(rsp, game_id, code);
  rsp->set_ret(false);
  rsp->set_error_type(ui::LAUNCH_GAME_ERROR_COMMON_ERROR);
  return answer;
}

// The flag here runs against the launch refusal's: code 0 gives ret false and no error, code 5
// gives ret true and error code 5, while a refused launch has ret false.
OrbionMessage StopAnswer(uint64_t req_seq, uint64_t game_id, int code) {
  OrbionMessage answer = AnswerTo(req_seq, ui::CMD_OB2UI_STOP_GAME_RESPONSE);
  auto* rsp = answer.mutable_stop_game_rsp();
  FillGameOutcome(rsp, game_id, code);
  // The UI reads this flag as "the stop failed".
  rsp->set_ret(code != 0);
  return answer;
}

OrbionMessage GameInfoAnswer(uint64_t game_id, int32_t status) {
  OrbionMessage answer;
  answer.set_cmd(ui::CMD_OB2UI_GAME_INFO_RESPONSE);
  auto* rsp = answer.mutable_game_info_rsp();
  rsp->set_game_id(game_id);
  // The test relies on the known statuses being consecutive enum values from RUNNING to STOPPING.
  // A value one past STOPPING is sent as UNKNOWN, and the cast is reached only inside the range.
  const bool known = status >= ui::GAME_STATUS_RUNNING && status <= ui::GAME_STATUS_STOPPING;
  rsp->set_status(known ? static_cast<ui::GameStatus>(status) : ui::GAME_STATUS_UNKNOWN);
  return answer;
}

OrbionMessage InitedNotice(uint64_t pid) {
  OrbionMessage notice;
  notice.set_cmd(ui::CMD_OB2UI_INITED_NOTIFY);
  notice.mutable_inited_notify()->set_pid(pid);
  return notice;
}

OrbionMessage ConsumingStartNotice(uint64_t game_id) {
  return GameIdNotice(ui::CMD_OB2UI_CONSUMING_START_NOTIFY, &OrbionMessage::mutable_consuming_start_notify, game_id);
}

OrbionMessage ConsumingEndNotice(uint64_t game_id) {
  return GameIdNotice(ui::CMD_OB2UI_CONSUMING_END_NOTIFY, &OrbionMessage::mutable_consuming_end_notify, game_id);
}

OrbionMessage GameEndNotice(uint64_t game_id) {
  // The command says "end" but its payload field is game_stop_notify; the two are a pair.
  return GameIdNotice(ui::CMD_OB2UI_GAME_END_NOTIFY, &OrbionMessage::mutable_game_stop_notify, game_id);
}

OrbionMessage AssistAnswer(uint64_t game_id, bool ok) {
  OrbionMessage answer;
  answer.set_cmd(ui::CMD_OB2UI_GAME_ASSIST_RESPONSE);
  auto* rsp = answer.mutable_game_assist_rsp();
  rsp->set_game_id(game_id);
  rsp->set_ret(ok);
  return answer;
}

}  // namespace orbion_mac::modules::ui_messages
