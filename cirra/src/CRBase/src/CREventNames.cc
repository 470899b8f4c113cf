/*
 * Defines the text of the program's event names in one place, so that a sender and a listener
 * using the same constant agree on it. A const at namespace scope is internal to its file by
 * default, so the header has to declare these extern.
 */
#include "CREventNames.h"

const char* const CIRRA_EVENT_APP_STARTED = "cirra-event-app-started";
const char* const CIRRA_EVENT_LOGIN_SUCCESS = "cirra-event-login-success";
const char* const CIRRA_EVENT_SIGN_OUT = "cirra-event-sign-out";
const char* const CIRRA_EVENT_MAIN_WINDOW_SHOW = "cirra-event-main-window-show";
const char* const CIRRA_EVENT_LAUNCHING_GAME = "cirra-event-launching-game";
const char* const CIRRA_EVENT_GAME_STARTED = "cirra-event-game-started";
const char* const CIRRA_EVENT_GAME_FINISHED = "cirra-event-game-finished";
const char* const CIRRA_EVENT_GAME_SESSION_ERROR = "cirra-event-game-session-error";
const char* const CIRRA_EVENT_SHOW_ABOUT = "cirra-event-show-about";
const char* const CIRRA_EVENT_CHANNEL_MSG = "cirra-event-channel-msg";
const char* const CIRRA_EVENT_FIRST_FRAME_COMMING = "cirra-event-first-frame-comming";
const char* const CIRRA_EVENT_MSG_2_STREAMHOST = "cirra-event-msg-2-streamhost";
