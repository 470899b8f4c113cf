#!/usr/bin/env python3
"""The demo's picture of the game window.

usage: game_window_shot.py SDK_JOURNAL OUT.png [GIVE_UP_FILE]

Waits until the SDK stand-in's journal shows the first video frame (game
status 32), finds the game window on the X display in DISPLAY (its title
ends in "-CIRRA"), and takes pictures of it with ImageMagick's `import`
until it fills the screen (the game opens full screen, the setting's
default; the window shows first at its first size; a window that stays
smaller is taken as it is after a while) and the SDK stand-in's frames
show in it: the pure red, green and blue corner markers that the
stand-in's picture has and nothing else has; and until the maintenance
banner (its highlighted times, #2facc8) and, below it and uncovered, the
statistics' round trip (orange, a colour the frames never have) show near
the top. That picture is saved as OUT.png. Exit status 0 when saved, 1
otherwise (with the reason on standard error), also at once when
GIVE_UP_FILE comes to exist (the road ended first).
"""

import json
import os
import subprocess
import sys
import time

DEADLINE_S = 60
FULL_SCREEN_WAIT_S = 10
MARKERS = {"red": b"\xff\x00\x00", "green": b"\x00\xff\x00", "blue": b"\x00\x00\xff"}


def first_frame_shown(journal):
    try:
        with open(journal, encoding="utf-8", errors="replace") as f:
            for line in f:
                if '"onGameStatus"' not in line:
                    continue
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if record.get("callback") == "onGameStatus" and record.get("status") == 32:
                    return True
    except OSError:
        pass
    return False


def parse_ppm(data):
    """(width, height, offset of the pixels) of a binary PPM, or None."""
    fields = []
    at = 0
    while len(fields) < 4:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.find(b"\n", at)
            if at < 0:
                return None
            continue
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        if start == at:
            return None
        fields.append(data[start:at])
    if fields[0] != b"P6" or fields[3] != b"255":
        return None
    width, height = int(fields[1]), int(fields[2])
    at += 1
    if len(data) - at < width * height * 3:
        return None
    return width, height, at


BANNER_HIGHLIGHT = (0x2f, 0xac, 0xc8)
TOP_ROWS = 200  # the banner and the statistics lie within them


def rows_where(data, offset, width, height, match):
    """(first row, last row, count) of the top rows' pixels that match."""
    first, last, count = -1, -1, 0
    for y in range(min(TOP_ROWS, height)):
        row = data[offset + y * width * 3:offset + (y + 1) * width * 3]
        hits = sum(1 for x in range(0, len(row), 3) if match(row[x], row[x + 1], row[x + 2]))
        if hits:
            first = y if first < 0 else first
            last = y
            count += hits
    return first, last, count


def banner_and_statistics(data, offset, width, height):
    """Why the picture lacks the banner or the statistics below it; None when it shows both."""
    banner = rows_where(data, offset, width, height, lambda r, g, b: (r, g, b) == BANNER_HIGHLIGHT)
    statistics = rows_where(data, offset, width, height, lambda r, g, b: r >= 230 and 130 <= g <= 190 and b <= 60)
    if banner[2] == 0:
        return "no maintenance banner"
    if statistics[2] <= 10:
        return "no statistics"
    if statistics[0] <= banner[1]:
        return "the statistics are not below the banner"
    return None


def find_pixel(data, offset, colour):
    """Index of the first pixel of exactly `colour`, or -1."""
    at = data.find(colour, offset)
    while at >= 0 and (at - offset) % 3 != 0:
        at = data.find(colour, at + 1)
    return -1 if at < 0 else (at - offset) // 3


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    journal, out = sys.argv[1], sys.argv[2]
    give_up = sys.argv[3] if len(sys.argv) == 4 else None
    end = time.monotonic() + DEADLINE_S

    while not first_frame_shown(journal):
        if time.monotonic() > end or (give_up and os.path.exists(give_up)):
            print("game_window_shot: the game showed no first frame", file=sys.stderr)
            return 1
        time.sleep(0.1)

    found = subprocess.run(["timeout", str(DEADLINE_S), "xdotool", "search", "--sync", "--onlyvisible", "--name",
                            "--", "-CIRRA$"], capture_output=True, text=True)
    if found.returncode != 0 or not found.stdout.split():
        print("game_window_shot: no game window on the display: " + found.stderr.strip(), file=sys.stderr)
        return 1
    window = found.stdout.split()[0]
    screen = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()

    # The window maps on the first frame, paints it a moment later and then
    # goes full screen. A window that shows the frames but not full screen
    # within FULL_SCREEN_WAIT_S is taken as it is (and said so).
    missing = list(MARKERS)
    size = "none"
    framed = None  # the first picture with the frames: (time, picture, width, height)
    while time.monotonic() < end:
        shot = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], capture_output=True)
        layout = parse_ppm(shot.stdout) if shot.returncode == 0 else None
        if layout:
            width, height, offset = layout
            size = f"{width} x {height}"
            missing = [name for name, colour in MARKERS.items() if find_pixel(shot.stdout, offset, colour) < 0]
            lacking = banner_and_statistics(shot.stdout, offset, width, height) if not missing else None
            if lacking:
                missing = [lacking]
            elif not missing:
                full_screen = [str(width), str(height)] == screen
                if framed is None:
                    framed = (time.monotonic(), shot.stdout, width, height)
                if full_screen or time.monotonic() - framed[0] > FULL_SCREEN_WAIT_S:
                    picture = shot.stdout if full_screen else framed[1]
                    width, height = (width, height) if full_screen else framed[2:]
                    return save(picture, out, f"window {window}, {width} x {height}"
                                f"{' (full screen)' if full_screen else ' (not full screen)'}, "
                                "the SDK stand-in's frame markers in view, the maintenance banner at the top "
                                "and the statistics uncovered below it")
        time.sleep(0.2)
    print(f"game_window_shot: the window never showed the frames with the banner and the statistics "
          f"(last picture {size}, missing: {', '.join(missing) or 'none'})", file=sys.stderr)
    return 1


def save(picture, out, description):
    saved = subprocess.run(["convert", "ppm:-", out], input=picture)
    if saved.returncode != 0:
        print("game_window_shot: cannot write " + out, file=sys.stderr)
        return 1
    print(description)
    return 0

if __name__ == "__main__":
    sys.exit(main())
