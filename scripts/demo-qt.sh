#!/usr/bin/env bash
# The demo story in the real Qt application: kestrova-qt-example against `kestrova serve`, on the
# user's display when DISPLAY is set, else on an Xvfb of its own with openbox. Screenshots come
# from the X server; the clicks and keys are real X input. Everything it starts is stopped and
# its temporary files removed, whatever happens; the screenshots stay in the output folder.
# Usage: scripts/demo-qt.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=${1:-build/default}
out=${2:-build/demo}
example=$build/examples/qt/kestrova-qt-example
tool=$build/tools/kestrova
[ -x "$example" ] || { echo "demo-qt: $example not built (KESTROVA_QT off?)" >&2; exit 0; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d -t kestrova-demo-qt.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '%s\n' "$*"; }
# Waits for a command to succeed, for at most $1 seconds (polling).
until_ok() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || { echo "demo-qt: timed out waiting for: $*" >&2; return 1; }
    sleep 0.05
  done
}

if [ -z "${DISPLAY:-}" ]; then
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 10 number <&"$fd" || { echo "demo-qt: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  until_ok 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
  say "Qt demo on its own display $DISPLAY (Xvfb + openbox)"
else
  say "Qt demo on your display $DISPLAY"
fi

screen_rules='{"default": {"frozen": true, "ui": {"type": "view",
  "background": {"color": "#1E3A5F", "alpha": "0.96"},
  "title": {"text": "Update required", "color": "#FFFFFF", "font": {"name": "DejaVuSans-Bold", "size": "28"}},
  "message": {"text": "Version 1.4.0 is no longer supported. Please install the latest version to continue.",
              "color": "#DDE6F0", "font": {"name": "DejaVuSans", "size": "17"}},
  "action_button": {"target": "https://apps.example.com/kestrova-qt-example", "color": "#F5B700", "radius": "12",
                    "title": {"text": "Update now", "color": "#1E3A5F", "font": {"name": "DejaVuSans-Bold", "size": "18"}}},
  "cancel_button": {"color": "#2E5A8F", "radius": "12", "title": {"text": "Not now", "color": "#FFFFFF"}}}}}'
alert_rules='{"default": {"frozen": true, "ui": {"type": "popup",
  "title": {"text": "Update available"}, "message": {"text": "A newer version of the example is ready."},
  "action_button": {"target": "https://apps.example.com/kestrova-qt-example", "title": {"text": "Update"}},
  "cancel_button": {"title": {"text": "Later"}}}}}'

printf '%s\n' "$screen_rules" >"$work/rules.json"
"$tool" serve --port 0 --rules "$work/rules.json" --record "$work/record" >"$work/serve.out" 2>&1 &
pids+=($!)
until_ok 10 grep -q '^http' "$work/serve.out"
base=$(head -1 "$work/serve.out")

# The desktop's opener, for the demo: it writes down what it would open.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened.txt"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

title="Kestrova Qt Example"
launch() {
  env -u DBUS_SESSION_BUS_ADDRESS -u BROWSER QT_QPA_PLATFORM=xcb XDG_STATE_HOME="$work/state" \
    KESTROVA_SERVICE_URL="$base" PATH="$work/bin:$PATH" "$example" >"$work/app.out" 2>&1 &
  app=$!
  pids+=($app)
  until_ok 15 xdotool search --onlyvisible --name "^$title\$"
  window=$(xdotool search --onlyvisible --name "^$title\$" | head -1)
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  eval "$(xwininfo -id "$window" | awk -F: '/Absolute upper-left X/{print "x="$2+0} /Absolute upper-left Y/{print "y="$2+0} /Width/{print "w="$2+0} /Height/{print "h="$2+0}')"
}
shot() {  # the host's window (and what is over it), from the X server
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$1"
  say "  screenshot $out/$1"
}
click() {
  xdotool mousemove "$1" "$2"
  until_ok 5 sh -c "xdotool getmouselocation | grep -q '^x:$1 y:$2 '"
  xdotool mousedown 1 mouseup 1
}
quit() {
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+q
  wait "$app" 2>/dev/null || true
}

say "1. The app becomes active; version 1.4.0 is frozen: the restriction covers its window."
launch
until_ok 15 grep -q "View restriction will display" "$work/app.out"
until_ok 5 sh -c "[ \"\$(import -window root -crop 1x1+$((x + 5))+$((y + h - 5)) -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1)\" != '#EFEFEF' ]"
shot qt-1-frozen.png
say "2. A real click on \"Update now\" hands the address to the desktop's opener; the screen stays."
click $((x + w / 2)) $((y + h - 40 - 50 - 12 - 25))
until_ok 5 grep -q "apps.example.com" "$work/opened.txt"
say "   opener received: $(cat "$work/opened.txt")"
say "3. A real click on \"Not now\" takes the screen away; the app works again."
click $((x + w / 2)) $((y + h - 40 - 25))
click $((x + w / 2)) $((y + h / 2))
until_ok 5 grep -q "clicked 1" "$work/app.out"
shot qt-2-after-cancel.png
quit

say "4. The rules switch to an alert: the next launch shows a window-modal dialog over the app."
printf '%s\n' "$alert_rules" >"$work/rules.json"
launch
until_ok 15 grep -q "Alert restriction will display" "$work/app.out"
until_ok 5 sh -c "[ \$(xdotool search --onlyvisible --name '^$title\$' | wc -l) -ge 2 ]"
shot qt-3-alert.png
say "5. Enter presses its focused \"Update\" button: the opener gets the address, the alert goes."
: >"$work/opened.txt"
dialog=$(xdotool search --onlyvisible --name "^$title\$" | grep -v "^$window\$" | head -1)
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key Return
until_ok 5 grep -q "apps.example.com" "$work/opened.txt"
until_ok 5 sh -c "[ \$(xdotool search --onlyvisible --name '^$title\$' | wc -l) -eq 1 ]"
quit
say "Qt demo done; screenshots in $out"
