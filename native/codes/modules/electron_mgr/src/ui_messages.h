#pragma once

// The envelopes the UI bridge builds for the UI, as pure functions. Each
// sets the fields the UI reads and nothing else; the envelope's sequence
// field is set only on the answers that echo a request's.

#include <cstdint>

#include "orbion_data_ob_ui.pb.h"

namespace orbion_mac::modules::ui_messages {

using orbion_data::ob_ui::OrbionMessage;

// Command 10: a launch the game manager refused at once with `code` (not 0).
OrbionMessage LaunchRefusal(uint64_t req_seq, uint64_t game_id, int code);
// Command 11: the answer to a stop request; `code` 0 means the stop went
// to the plug-in side, anything else is the failure the UI is told.
OrbionMessage StopAnswer(uint64_t req_seq, uint64_t game_id, int code);
// Command 16: the game and its status; a status the UI does not know
// (anything but running, launching, stopping) reads as unknown.
OrbionMessage GameInfoAnswer(uint64_t game_id, int32_t status);
// Command 13: the client's process id.
OrbionMessage InitedNotice(uint64_t pid);
// Commands 14, 15 and 12: the game's cloud time started, ended; the game ended.
OrbionMessage ConsumingStartNotice(uint64_t game_id);
OrbionMessage ConsumingEndNotice(uint64_t game_id);
OrbionMessage GameEndNotice(uint64_t game_id);
// Command 17 without settings; the caller adds the game's settings.
OrbionMessage AssistAnswer(uint64_t game_id, bool ok);

}  // namespace orbion_mac::modules::ui_messages
