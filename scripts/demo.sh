#!/usr/bin/env bash
# The README's main command: the client's whole launch road on this
# machine, with stand-ins for the outside peers: the product web API
# (tools/webapi-standin), the desktop UI process (tools/ui-standin), and,
# inside the real plug-in program Cirra4Orbion (which the client starts
# itself) and the game window program CRGame (which the plug-in program's
# launcher plug-in starts), the streaming library
# (tools/streamcore-standin) and the cloud-gaming SDK
# (tools/cirrasdk-standin). A person reads the road as it happens: sign-in,
# launch, the web checks, the plug-in program's start, its ticket, sign-in
# and game-id exchange, the game window program starting and playing the
# game, its first frame, stop, and the end of the game; then the plug-in
# program's and the game window program's logs and the client's own
# (enciphered) log, read back with the reader's key. The road runs on an X
# server of its own (Xvfb, with the openbox window manager), where the game
# window shows; a picture of it, taken once the first frame has come, is
# kept with the game window program's log in <build>/demo: the game's
# frames with a maintenance notice in the banner at the top and the
# statistics (round trip and bit rate) uncovered below it.
set -euo pipefail
dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=$(cd "$dir" && pwd)

# The whole demo runs again inside a private X server (a free display
# number, its own cookie).
if [ -z "${ORBION_DEMO_DISPLAY:-}" ]; then
  export ORBION_DEMO_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" "$root/scripts/demo.sh" "$dir"
fi

work=$(mktemp -d -t orbion-demo-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
umask 077

# What the demo leaves behind: the picture of the game window beside the
# game window program's log.
out=$dir/demo
rm -rf "$out"
mkdir -p "$out"

# Waits (at most 30 s) until the file has a line holding the text.
await_line() {
  for _ in $(seq 300); do
    if grep -q "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "demo: $1 never showed $2" >&2
  return 1
}

# The log reader's key pair, made now; the client enciphers its log for it.
openssl ecparam -name secp256k1 -genkey -noout -out "$work/reader.pem"
ORBION_LOG_PUBLIC_KEY=$(openssl ec -in "$work/reader.pem" -pubout -outform DER 2>/dev/null | tail -c 64 | od -An -tx1 -v | tr -d ' \n')
export ORBION_LOG_PUBLIC_KEY
export HOME=$work/home
mkdir -p "$HOME"
# A returning player: the first launch's guide and tips (which keep the
# maintenance banner out of sight while they are up) were seen before.
mkdir -p "$HOME/Library/Preferences"
cat >"$HOME/Library/Preferences/com.brinmoor.cirra.mac.orbion.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>showGameGuide</key><false/><key>firstLaunchGame</key><false/>
</dict></plist>
PLIST

# The web API: every check passes; the account service gives the user's
# third id as a Hashids text of the built-in salt ("wZJa" is 48213).
"$dir/tools/webapi-standin/webapi-standin" --script-json \
  '{"third_id": {"merge": {"data": {"result": 0, "user_id_list": [{"third_type": 0, "third_id": "wZJa"}]}}}}' \
  >"$work/web.jsonl" 2>"$work/web.err" &
pids+=($!)
await_line "$work/web.jsonl" '"listening"'
url=$(head -n 1 "$work/web.jsonl" | sed 's/.*"url":"\([^"]*\)".*/\1/')
export ORBION_WEBAPI_ROOT=$url ORBION_TRACE_ROOT=$url
# QoS reports go to the stand-in too (it answers them with 404; nothing
# leaves the machine).
export ORBION_QOS_ENDPOINT=$url

# The crash and analytics report service: the stand-in over HTTPS, with a
# certificate made at its start; the client's reporter posts to it and
# trusts only that certificate.
"$dir/tools/report-service-standin/report-service-standin" --tls >"$work/reports.jsonl" 2>"$work/reports.err" &
pids+=($!)
await_line "$work/reports.jsonl" '"listening"'
ORBION_CRASH_URL=$(head -n 1 "$work/reports.jsonl" | sed 's/.*"url":"\([^"]*\)".*/\1/')
ORBION_CA_FILE=$(head -n 1 "$work/reports.jsonl" | sed 's/.*"ca_file":"\([^"]*\)".*/\1/')
export ORBION_CRASH_URL ORBION_CA_FILE

# The UI: signs the user in, launches game 1001, waits while the game
# window's picture is taken, asks for the game state while the game runs,
# stops it and waits for the end of the game.
cat >"$work/ui.json" <<SCRIPT
[
 {"send": {"cmd": "CMD_UI2OB_TICKET_INIT_NOTIFY", "ticket_init_notify": {"znl_id": "77", "znl_ticket": "demo-ticket"}}},
 {"send": {"cmd": "CMD_UI2OB_LAUNCH_GAME_REQUEST", "req_seq": "1", "launch_game_req": {
   "game_id": "1001", "game_type": "2", "session_id": "demo-session", "channel": "CLOUD_CHANNEL_CIRRA_MAC",
   "game_name": "Demo Game",
   "user_info": {"znl_id": "77", "account_type": 0, "account_id": "open-77", "nick_name": "Demo"},
   "pvlm_ticket_info": {"ct": "ct-77"},
   "znl_ticket_info": {"znl_ticket": "demo-ticket", "znl_id": "77"}}}},
 {"expect": "CMD_OB2UI_LAUNCH_GAME_RESPONSE"},
 {"expect": "CMD_OB2UI_CONSUMING_START_NOTIFY"},
 {"wait_for_file": "$work/shot.done"},
 {"send": {"cmd": "CMD_UI2OB_GAME_INFO_REQUEST", "req_seq": "2"}},
 {"expect": "CMD_OB2UI_GAME_INFO_RESPONSE"},
 {"send": {"cmd": "CMD_UI2OB_STOP_GAME_REQUEST", "req_seq": "3", "stop_game_req": {"game_id": "1001"}}},
 {"expect": "CMD_OB2UI_STOP_GAME_RESPONSE"},
 {"expect": "CMD_OB2UI_CONSUMING_END_NOTIFY"},
 {"expect": "CMD_OB2UI_GAME_END_NOTIFY"},
 {"close": true}
]
SCRIPT
"$dir/tools/ui-standin/ui-standin" --script "$work/ui.json" --wait-ms 30000 >"$work/ui.jsonl" 2>"$work/ui.err" &
ui_pid=$!
pids+=($ui_pid)
await_line "$work/ui.jsonl" '"listening"'

# The stand-in libraries of the plug-in program and of the game window
# program write what they do as JSON lines (one SDK journal for both). The
# game stand-in plug-in stands down without its journal, so the launcher
# plug-in plays the game in CRGame, over a command link whose registry is
# the demo's own.
export STREAMCORE_JOURNAL=$work/streamcore.jsonl CIRRASDK_JOURNAL=$work/sdk.jsonl
unset STREAMCORE_SCENARIO GAME_STANDIN_JOURNAL
# The game: a maintenance of the game planned in three hours, which the
# game window shows in its banner at the top, and a round trip of 60 ms
# (30 shown, in orange) and 12.3 Mbps in the statistics below it.
now_ms=$(($(date +%s) * 1000))
cat >"$work/sdk-scenario.json" <<SCENARIO
{"play": {"statistics": {"rtt": 60, "bitrate": 12345678},
          "statuses": [{"status": 206, "after_frames": 2, "context": {
            "server_time": $now_ms, "global_real_status": 1, "game_real_status": 1, "maintain_md5": "demo",
            "game_offline_time": $((now_ms + 3 * 3600 * 1000)), "game_online_time": $((now_ms + 5 * 3600 * 1000))}}]}}
SCENARIO
export CIRRASDK_SCENARIO=$work/sdk-scenario.json
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run
# The cloud-gaming programs on the X server; a window manager places,
# decorates and activates the game window as a desktop would.
export QT_QPA_PLATFORM=xcb
openbox --sm-disable --startup "touch $work/openbox.ready" >"$work/openbox.log" 2>&1 &
pids+=($!)
await_file() {
  for _ in $(seq 300); do
    if [ -e "$1" ]; then return 0; fi
    sleep 0.1
  done
  return 1
}
if ! await_file "$work/openbox.ready"; then
  echo "demo: the window manager did not start" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

echo "== the launch road (UI, client, plug-in program and web API as they speak)"
python3 -u scripts/narrate.py "$work/stop" "web API=$work/web.jsonl" "UI=$work/ui.jsonl" "client=$work/client.out" \
  "streaming library=$work/streamcore.jsonl" "cloud SDK=$work/sdk.jsonl" &
narrator=$!
pids+=($narrator)
await_file "$work/stop.ready"

# Once the game shows its first frame, a picture of its window; then the UI
# goes on (also when there is no picture, so the road still ends).
(
  shot=0
  python3 scripts/game_window_shot.py "$work/sdk.jsonl" "$out/game-window.png" "$work/stop" >"$work/shot.out" 2>&1 || shot=$?
  echo "$shot" >"$work/shot.status"
  touch "$work/shot.done"
) &
shooter=$!
pids+=($shooter)

# The client: it connects to the UI, serves the plug-in socket, runs the
# launch chain, starts the plug-in program and quits when the UI leaves.
status=0
timeout 120 "$dir/OrbionMac.app/Contents/MacOS/OrbionMac" >"$work/client.out" 2>"$work/client.err" || status=$?
ui_status=0
wait "$ui_pid" || ui_status=$?
touch "$work/stop" "$work/shot.done"
wait "$narrator" || true
wait "$shooter" || true
shot_status=$(cat "$work/shot.status" 2>/dev/null || echo 1)

echo
if [ "$status" -eq 0 ] && [ "$ui_status" -eq 0 ]; then
  echo "== the client ended by itself when the UI left (exit status 0)"
else
  echo "== something went wrong: client exit status $status, UI stand-in exit status $ui_status"
  cat "$work/client.err" "$work/ui.err" >&2
fi

echo "== the plug-in program's log (plain text beside the client's)"
logs=$HOME/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client
plugin_log=$logs/com.brinmoor.cirra.mac.orbion.Cirra4Orbion.log
# Its end is written as the program leaves, possibly just after the client.
for _ in $(seq 100); do
  if grep -q 'cirrasdk finalized' "$plugin_log" 2>/dev/null; then break; fi
  sleep 0.1
done
sed -E 's/^\[[^]]*\]\[[^]]*\]/  /' "$plugin_log" | grep -v '^Log Begin' | head -n 40

echo "== the game window program's log (its start, the game's statuses, its end on the plug-in program's SIGTERM)"
sed -E 's/^\[[^]]*\]\[[^]]*\]/  /' "$logs/com.brinmoor.cirra.mac.orbion.CRGame.log" | grep -v '^Log Begin' |
  grep -E 'didConnectToServer|start game|onGameStatusChanged|first video frame|sigterm|applicationWillTerminate' |
  awk '!seen[$0]++' | head -n 30

echo "== the client's log, enciphered on disk, read back with the reader's key (the launch chain's lines)"
"$dir/tools/logdecode/logdecode" --key "$work/reader.pem" \
  "$HOME/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/orbionmac_release_new.log" |
  grep -E 'GameMgr::Pimpl\]|ElectronMgr::Pimpl\]OnRecv' | grep -vE 'ReportQos|OnStreamcoreData' |
  sed -E 's/^\[[^]]*\] \[[^]]*\] \[[^]]*\]\[[^]]*\]/  /' | head -n 40

echo "== the crash reporter: its start in the client's log"
"$dir/tools/logdecode/logdecode" --key "$work/reader.pem" \
  "$HOME/Library/Caches/com.brinmoor.orbion.mac.Orbion.Client/orbionmac_release_new.log" |
  grep -F '[KravikHelper]' | sed -E 's/^\[[^]]*\] \[[^]]*\] \[[^]]*\]\[[^]]*\]/  /'
python3 scripts/show_reports.py "client" "$work/reports.jsonl"

cp "$logs/com.brinmoor.cirra.mac.orbion.CRGame.log" "$plugin_log" "$out/" 2>/dev/null || true
echo "== the game window on the screen"
if [ "$shot_status" -eq 0 ]; then
  echo "  $(cat "$work/shot.out")"
  echo "  picture: $out/game-window.png"
  echo "  beside the game window program's log: $out/com.brinmoor.cirra.mac.orbion.CRGame.log"
else
  echo "  no picture of the game window:"
  sed 's/^/  /' "$work/shot.out"
fi
echo "== demo done"
[ "$status" -eq 0 ] && [ "$ui_status" -eq 0 ] && [ "$shot_status" -eq 0 ]
