#pragma once

// The event names of CREventCenter: the interface between the plug-in
// program, its plug-ins and the shared libraries.

extern const char* const CIRRA_EVENT_APP_STARTED;
extern const char* const CIRRA_EVENT_LOGIN_SUCCESS;
extern const char* const CIRRA_EVENT_SIGN_OUT;
extern const char* const CIRRA_EVENT_MAIN_WINDOW_SHOW;
// Context: "game_id" (text), "name" (text, missing when unknown), "game_cmd" (text).
extern const char* const CIRRA_EVENT_LAUNCHING_GAME;
extern const char* const CIRRA_EVENT_GAME_STARTED;
extern const char* const CIRRA_EVENT_GAME_FINISHED;
extern const char* const CIRRA_EVENT_GAME_SESSION_ERROR;
extern const char* const CIRRA_EVENT_SHOW_ABOUT;
// Context: "data" (text), "size" (number or decimal text).
extern const char* const CIRRA_EVENT_CHANNEL_MSG;
extern const char* const CIRRA_EVENT_FIRST_FRAME_COMMING;
// Context: "data" (bytes), "size" (32-bit number).
extern const char* const CIRRA_EVENT_MSG_2_STREAMHOST;
