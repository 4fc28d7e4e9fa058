# Shared by the install tests: what an install holds, and the check that its
# menu entry starts the viewer's window.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

CAPTION="Quorindel         Use: SpaceBar + - / * mouse , .      ESC to Quit"
ICON_SIZES=(16 22 24 32 48 64 128 256)
TEST_NAME=$(basename "$0")
# A signal ends the test through its exit trap, which cleans up.
trap 'exit 143' INT TERM HUP

fail() {
    echo "$TEST_NAME: $*" >&2
    exit 1
}

# The files an install of the program with id $1 holds, relative to its
# prefix, sorted.
expected_files() {
    local id=$1 size
    {
        echo bin/quorindel
        echo "share/applications/$id.desktop"
        echo "share/metainfo/$id.metainfo.xml"
        for size in "${ICON_SIZES[@]}"; do
            echo "share/icons/hicolor/${size}x${size}/apps/$id.png"
        done
    } | LC_ALL=C sort
}

# The value of key $2 in the main group of the desktop entry $1.
desktop_key() {
    awk -v key="$2" '
        /^\[/ { main = ($0 == "[Desktop Entry]"); next }
        main && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
    ' "$1"
}

# Waits up to $2 seconds for the child $1 to end; sets EXIT_STATUS, or fails.
wait_exit() {
    local pid=$1 seconds=$2 state _
    for _ in $(seq $((seconds * 10))); do
        # A child that has ended stays a zombie until waited for.
        state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null || echo Z)
        [[ $state == Z ]] && break
        sleep 0.1
    done
    [[ $state == Z ]] || fail "the viewer did not end within $seconds s"
    EXIT_STATUS=0
    wait "$pid" || EXIT_STATUS=$?
}

VIEWER_PID=
XVFB_PID=
# Ends what check_entry_starts_viewer started; for the caller's exit trap.
stop_viewer_and_screen() {
    [[ -z $VIEWER_PID ]] || kill "$VIEWER_PID" 2>/dev/null || true
    [[ -z $XVFB_PID ]] || kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    VIEWER_PID='' XVFB_PID=''
}

# Runs the Exec line of the desktop entry $1 as a launcher would, with the
# folder $2 first on PATH, on an X server of its own (its files go to the
# folder $3). The program started must be $2/quorindel and show the viewer's
# window, 673 x 731, with the entry's StartupWMClass as its class; Esc then
# ends it with status 0.
check_entry_starts_viewer() {
    local entry=$1 bindir=$2 work=$3
    local exec wmclass window argv=() geometry class
    exec=$(desktop_key "$entry" Exec)
    wmclass=$(desktop_key "$entry" StartupWMClass)
    [[ -n $exec && -n $wmclass ]] || fail "$entry has no Exec or no StartupWMClass"
    # Field codes, quoting and escapes would need the full Exec rules.
    [[ $exec != *[%\"\'\\\$\`]* ]] || fail "unexpected Exec line: $exec"
    read -ra argv <<<"$exec"

    start_xvfb "$work" || fail "the X server did not start"
    DISPLAY=$XVFB_DISPLAY PATH="$bindir:/usr/bin:/bin" "${argv[@]}" &
    VIEWER_PID=$!
    export DISPLAY=$XVFB_DISPLAY

    window=$(timeout 30 xdotool search --sync --onlyvisible --classname '^quorindel$' | awk 'NR == 1') ||
        fail "no window of instance quorindel appeared"
    [[ $(readlink "/proc/$VIEWER_PID/exe") == "$(realpath "$bindir/quorindel")" ]] ||
        fail "Exec=$exec did not start $bindir/quorindel but $(readlink "/proc/$VIEWER_PID/exe")"
    [[ $(xdotool getwindowname "$window") == "$CAPTION" ]] ||
        fail "caption: '$(xdotool getwindowname "$window")'"
    geometry=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    [[ $geometry == 673x731 ]] || fail "window size $geometry, not 673x731"
    class=$(xprop -id "$window" WM_CLASS)
    [[ $class == "WM_CLASS(STRING) = \"quorindel\", \"$wmclass\"" ]] ||
        fail "$class: the class is not StartupWMClass=$wmclass"

    xdotool windowfocus --sync "$window" key --clearmodifiers Escape
    wait_exit "$VIEWER_PID" 20
    VIEWER_PID=
    ((EXIT_STATUS == 0)) || fail "Esc ended the viewer with status $EXIT_STATUS"
    kill "$XVFB_PID"
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
    unset DISPLAY
}
