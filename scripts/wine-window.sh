# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the Windows scripts: norvane-gui.exe under Wine on a virtual X display, with
# Qt's Windows platform plugin, driven as a person would (the File button, the file dialog,
# Start, the confirmation) through a whole update on the simulated chip, then closed, so that
# the simulated flash it kept in a state file can be verified. Needs start_wine
# (scripts/deps.sh) with a display: start_window_display first.

# shellcheck disable=SC2034  # read by the scripts that source this file
WINDOW_PACKAGES=(xvfb xauth openbox xdotool x11-apps netpbm)

# A virtual screen (number $1, size $2, 1280x900 by default) with a window manager; DISPLAY is
# set for what follows.
start_window_display() {
    local number=${1:-93}
    Xvfb ":$number" -screen 0 "${2:-1280x900}x24" -nolisten tcp >/dev/null 2>&1 &
    window_xvfb_pid=$!
    export DISPLAY=":$number"
    local tries=0
    until xdotool getdisplaygeometry >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 50 ]; then
            echo "wine-window: the virtual display :$number did not start" >&2
            return 1
        fi
        sleep 0.2
    done
    openbox >/dev/null 2>&1 &
    window_manager_pid=$!
}

stop_window_display() {
    kill "${window_manager_pid:-}" "${window_xvfb_pid:-}" 2>/dev/null || true
}

# Wine's pixels per inch (96, 120, ...) for the programs started from now on.
set_wine_dpi() {
    /usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
        /d "$1" /f >/dev/null 2>&1
}

# A picture of the whole screen as PNG.
take_screen_picture() {
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$1"
}

# Runs the command given every 0.2 s until it prints something (at most $1 seconds) and prints
# that; otherwise says what did not come ($2) and fails.
poll_until() {
    local seconds=$1 what=$2 tries=0 found
    shift 2
    while :; do
        found=$("$@" 2>/dev/null || true)
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
        if [ "$tries" -ge $((seconds * 5)) ]; then
            echo "wine-window: $what after $seconds s" >&2
            return 1
        fi
        sleep 0.2
        tries=$((tries + 1))
    done
}

visible_window_named() {
    xdotool search --onlyvisible --name "$1" | head -n 1
}

active_window_other_than() {
    local id
    id=$(xdotool getactivewindow) && [ "$id" != "$1" ] && echo "$id"
}

# The id of a visible window whose name matches $1, once there is one (at most $2 seconds).
wait_for_window() {
    poll_until "${2:-60}" "no window \"$1\"" visible_window_named "$1"
}

# The id of the active window once it is another than $1 (a dialog it opened).
wait_for_other_window() {
    poll_until 30 "no dialog came up" active_window_other_than "$1"
}

# Clicks at window coordinates given in the window's 96-dpi units, scaled by the dpi.
click_at() {
    local window=$1 x=$2 y=$3 dpi=$4
    xdotool mousemove --window "$window" $((x * dpi / 96)) $((y * dpi / 96)) click 1
}

# Runs the window from $1 (norvane-gui.exe) on the simulated chip kept in $2, loads the
# firmware file $3 through the File button and its dialog, starts the update and confirms it,
# takes a picture of the screen to $4 once the update has ended, and closes the window.
# $5: the pixels per inch the window runs at (96 by default). The window's own output goes
# to $4.log.
update_through_window() {
    local exe=$1 state=$2 firmware=$3 picture=$4 dpi=${5:-96}
    local title="Yvo USB Audio Device Firmware Update"
    set_wine_dpi "$dpi"
    /usr/lib/wine/wine64 "$exe" --simulate --sim-fast --engineering --sim-state "$state" \
        -platform windows >"$picture.log" 2>&1 &
    local pid=$!
    # on a failure, the screen as it was is kept beside the picture
    fail() {
        echo "wine-window: $1; the screen is in $picture.failed.png, the window's output:" >&2
        take_screen_picture "$picture.failed.png"
        sed 's/^/   /' "$picture.log" >&2
        kill "$pid" 2>/dev/null || true
        return 1
    }
    local window
    window=$(wait_for_window "^$title\$" 120) || fail "the window did not open" || return 1
    sleep 2  # the device monitor finds the simulated device
    # File (the panel's 16,104 within the panel at 16,8), then the dialog's file name field
    click_at "$window" 72 124 "$dpi"
    local dialog
    # the file dialog (untitled) takes the focus, in its file name field
    dialog=$(wait_for_other_window "$window") || fail "File opened no dialog" || return 1
    sleep 1
    xdotool type --delay 20 "Z:${firmware//\//\\}"
    xdotool key Return
    sleep 2
    # Start (424,0 within the panel), then OK in the confirmation (its default button)
    click_at "$window" 477 20 "$dpi"
    local confirm
    confirm=$(wait_for_window "^Warning\$" 30) || fail "Start asked for no confirmation" ||
        return 1
    sleep 1
    xdotool windowactivate --sync "$confirm" 2>/dev/null || true
    xdotool key Return
    # the update runs on the virtual clock: seconds at most; the monitor finds the device again
    sleep 8
    take_screen_picture "$picture"
    xdotool windowactivate --sync "$window" key alt+F4 2>/dev/null ||
        xdotool key --window "$window" alt+F4
    local waited=0
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$waited" -ge 100 ]; then
            echo "wine-window: the window did not close" >&2
            kill "$pid"
            return 1
        fi
        sleep 0.2
        waited=$((waited + 1))
    done
    wait "$pid"
}
