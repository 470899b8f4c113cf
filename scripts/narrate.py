#!/usr/bin/env python3
"""Tells the demo's road as it happens, in plain sentences.

usage: narrate.py STOP_FILE ROLE=FILE...

Follows each FILE (JSON lines of a stand-in, the client's standard output,
in which a plug-in-side stand-in's JSON lines also appear, or the journal
of a stand-in library inside the plug-in program) and prints one sentence
per line read, labelled with who speaks. Ends once STOP_FILE
exists and every file is read to its end.
"""
import json
import os
import sys
import time

NAMES = {
    "CMD_UI2OB_LAUNCH_GAME_REQUEST": "launch request",
    "CMD_UI2OB_STOP_GAME_REQUEST": "stop request",
    "CMD_UI2OB_TICKET_UPDATE_NOTIFY": "ticket update",
    "CMD_UI2OB_GAME_INFO_REQUEST": "game-state request",
    "CMD_UI2OB_TICKET_INIT_NOTIFY": "sign-in (user id and ticket)",
    "CMD_UI2OB_GAME_ASSIST_REQUEST": "assistant settings request",
    "CMD_UI2OB_GAME_ASSIST_SET_REQ": "assistant settings change",
    "CMD_UI2OB_UPLOAD_LOG_REQUEST": "log upload request",
    "CMD_OB2UI_LAUNCH_GAME_RESPONSE": "launch answer",
    "CMD_OB2UI_STOP_GAME_RESPONSE": "stop answer",
    "CMD_OB2UI_GAME_END_NOTIFY": "game over",
    "CMD_OB2UI_INITED_NOTIFY": "client ready",
    "CMD_OB2UI_CONSUMING_START_NOTIFY": "cloud time starts",
    "CMD_OB2UI_CONSUMING_END_NOTIFY": "cloud time ends",
    "CMD_OB2UI_GAME_INFO_RESPONSE": "game state",
    "CMD_OB2UI_GAME_ASSIST_RESPONSE": "assistant settings",
    "CMD_O2G_LAUNCH_GAME_REQUEST": "launch request",
    "CMD_O2G_STOP_GAME_REQUEST": "stop request",
    "CMD_O2G_CHANNELED_TICKET_NOTIFY": "new ticket",
    "CMD_G2O_LAUNCH_GAME_RESPONSE": "launch answer",
    "CMD_G2O_STOP_GAME_RESPONSE": "stop answer",
    "CMD_G2O_INITED_NOTIFY": "ready",
    "CMD_G2O_CONSUMING_START_NOTIFY": "cloud time starts",
    "CMD_G2O_CONSUMING_END_NOTIFY": "cloud time ends",
    "CMD_G2O_NEED_ADD_MORE_TIME": "more free time, please",
}

WEB_OPS = {
    "third_id": "who is user {user_id}?",
    "refresh_ticket": "refresh the game login ticket",
    "judge_login": "may account {uin} play game {gameid} now?",
    "avail_status": "is cloud gaming open for user {znl_id}, game {game_id}?",
    "apply_free_time": "free cloud time for game {game_id}",
}


def details(message):
    """The few values of an envelope a person cares about."""
    parts = []
    for name, payload in message.items():
        if not isinstance(payload, dict):
            continue
        if "game_id" in payload:
            parts.append("game %s" % payload["game_id"])
        if name == "stop_game_rsp" and message.get("cmd") == "CMD_OB2UI_STOP_GAME_RESPONSE":
            # For the UI this flag means the stop failed.
            parts.append("stop failed" if payload.get("ret") else "stop passed on")
        elif name == "stop_game_rsp":
            # From the plug-in side it means the game is stopping.
            parts.append("stopping" if payload.get("ret") else "stop refused")
        elif name == "launch_game_rsp":
            parts.append("ok" if payload.get("ret") else "refused")
        info = payload.get("error_info") or {}
        code = info.get("code", info.get("error_code"))
        if code:
            parts.append("error %s/%s" % (code, info.get("sub_code", info.get("error_sub_code", 0))))
        if payload.get("error_msg") or info.get("error_msg"):
            parts.append('"%s"' % (payload.get("error_msg") or info.get("error_msg")))
        if "status" in payload:
            parts.append("state %s" % payload["status"].replace("GAME_STATUS_", "").lower())
        if "pid" in payload:
            parts.append("pid %s" % payload["pid"])
        user = payload.get("user_info") or {}
        if user.get("account_id") and name == "launch_game_req" and "launch_flag" in payload:
            parts.append("account id %s" % user["account_id"])
        if "znl_id" in payload and name == "ticket_init_notify":
            parts.append("user %s" % payload["znl_id"])
        more = payload.get("more_info") or {}
        if more.get("title"):
            parts.append('"%s"' % more["title"])
    if "rsp_seq" in message:
        parts.append("answers request %s" % message["rsp_seq"])
    return ", ".join(parts)


EVENTS = {
    "2": "system state changed",
    "10001": "the ticket (a JWT it minted from the client's ticket)",
    "11001": "the client's launch request",
    "11002": "the game launch's result",
    "11003": "the game stop's result",
    "12000": "channel bytes from the stream host",
    "12001": "the stream host is ready",
    "12002": "the client asks it to exit",
}

SDK_CALLS = {
    "initWithListener": "starts the SDK",
    "loginAuthByJWT": "signs in with the minted ticket ({jwtLength} bytes) for platform game {vireoGameId}",
    "reqeustExchangeGameId": "asks the cloud game id of platform game {gameId}",
    "uninit": "shuts the SDK down",
    "startGameWithToken": "the game window program starts cloud game {gameID} with the stored token"
                          " ({cirraTokenLength} bytes)",
    "playGame": "the game window program plays the game: test-pattern frames flow",
    "stopGame": "the game stops",
}

# Each game status once (statistics come every second).
statuses_told = set()


def tell_library(role, event):
    """A line of a stand-in library's journal inside the plug-in program."""
    if role == "game plug-in":
        what = event.get("plugin")
        if what == "launching":
            say(role, 'hears the launch announcement: cloud game %s "%s"; reports the game started and its first frame'
                % (event.get("game_id"), event.get("name", "")))
        elif what in ("start", "stop"):
            say(role, "loaded and started" if what == "start" else "stopped")
        return
    if role == "cloud SDK":
        if event.get("callback") == "onGameStatus":
            if event.get("status") not in statuses_told:
                statuses_told.add(event.get("status"))
                say(role, "reports game status %s" % event.get("status"))
        elif "callback" in event:
            say(role, "answers %s" % event["callback"])
        elif event.get("call") in SDK_CALLS:
            say(role, SDK_CALLS[event["call"]].format(**event))
        return
    if "sent" in event:
        say(role, "-> client %s" % NAMES.get(event["sent"], event["sent"]))
    elif "received" in event:
        say(role, "<- client %s" % NAMES.get(event["received"], event["received"]))
    elif "event" in event:
        say(role, "hands the plug-in program %s" % EVENTS.get(event["event"], "event " + event["event"]))
    elif event.get("link") == "ended":
        say(role, "the client's socket ended (%s)" % event.get("why", ""))
    elif event.get("call") == "NotifyStreamingState":
        say(role, "the plug-in program reports %s" % ("the first frame" if event.get("state") == 0 else "it quits"))
    elif event.get("call") == "DispatchStreamHostEvent":
        say(role, 'channel message for the stream host: "%s"' % event.get("data", "")[:60])
    elif event.get("call") in ("VireoInitialize", "VireoFinalize", "QueryTicket", "LaunchGame"):
        say(role, "the plug-in program calls %s" % event["call"])


LIBRARY_ROLES = ("streaming library", "cloud SDK", "game plug-in")


def say(who, text):
    print("%-14s %s" % (who + ":", text), flush=True)


def tell(role, line):
    line = line.rstrip("\n")
    if not line:
        return
    try:
        event = json.loads(line)
    except ValueError:
        say(role, line)
        return
    who = role
    if role in LIBRARY_ROLES:
        tell_library(role, event)
        return
    if role == "client":
        who = "plug-in side"
    if role == "web API":
        if event.get("event") == "listening":
            say(who, "serving on %s" % event.get("url"))
        elif event.get("op") == "unknown":
            say(who, "a QoS report of the client (posted here so that nothing leaves the machine)")
        elif "op" in event:
            question = WEB_OPS.get(event["op"], event["op"]).format(**{k: v for k, v in (event.get("body") or {}).items()})
            extra = " (problems: %s)" % "; ".join(event["problems"]) if event.get("problems") else ""
            say(who, "%s -> HTTP %s %s%s" % (question, event.get("status"), event.get("reply", "")[:90], extra))
        return
    kind = event.get("event")
    peer = "client"
    if kind in ("sent", "received"):
        message = event.get("message", {})
        name = NAMES.get(message.get("cmd"), message.get("cmd"))
        arrow = "->" if kind == "sent" else "<-"
        text = "%s %s %s" % (arrow, peer, name)
        d = details(message)
        say(who, text + (" (" + d + ")" if d else ""))
    elif kind == "listening":
        say(who, "waiting for the client on %s" % event.get("socket"))
    elif kind == "started":
        say(who, "started by the client (pid %s), connecting to /tmp/ob_gs.socket" % event.get("ppid"))
    elif kind == "connected":
        say(who, "connected")
    elif kind == "closed":
        say(who, "closes its connection")
    elif kind == "disconnected":
        say(who, "the client closed the connection")
    elif kind == "done":
        say(who, "done" + ("" if event.get("ok") else " (something went wrong)"))
    elif kind == "error":
        say(who, "ERROR " + event.get("error", ""))


# Lines wait this long before they are told, so that lines of several
# files come out in the order they were written.
HOLD_BACK = 0.25


def stamp(line):
    """When a line was written: its own stamp, else the time it was read."""
    try:
        event = json.loads(line)
        if isinstance(event, dict) and "t" in event:
            return event["t"] / 1000.0
    except ValueError:
        pass
    return time.time()


def main():
    stop_file = sys.argv[1]
    followed = []
    for arg in sys.argv[2:]:
        role, path = arg.split("=", 1)
        followed.append([role, path, 0, ""])
    open(stop_file + ".ready", "w").close()
    pending = []  # (time, order, role, line)
    order = 0
    while True:
        stopping = os.path.exists(stop_file)
        progressed = False
        for entry in followed:
            role, path, offset, partial = entry
            try:
                with open(path, "r", encoding="utf-8", errors="replace") as f:
                    f.seek(offset)
                    data = f.read()
                    entry[2] = f.tell()
            except FileNotFoundError:
                continue
            if not data:
                continue
            progressed = True
            data = partial + data
            lines = data.split("\n")
            entry[3] = lines.pop()
            for line in lines:
                order += 1
                pending.append((stamp(line), order, role, line))
        pending.sort()
        now = time.time()
        while pending and (stopping or pending[0][0] <= now - HOLD_BACK):
            _, _, role, line = pending.pop(0)
            tell(role, line)
        if stopping and not progressed and not pending:
            break
        time.sleep(0.01)


if __name__ == "__main__":
    main()
