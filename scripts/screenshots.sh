#!/bin/sh
# Draws the screenshots of docs/guide.md into docs/images/ with the built kestrova command:
# what `kestrova preview` makes of two configurations, and what `kestrova app` shows when the
# example app checks in with `kestrova serve` and is frozen with an alert.
#   scripts/screenshots.sh [path/to/kestrova]      (default: build/default/tools/kestrova)
set -eu
cd "$(dirname "$0")/.."
kestrova=${1:-build/default/tools/kestrova}
out=docs/images
work=$(mktemp -d)
serve=
cleanup() {
  [ -n "$serve" ] && kill "$serve" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"

cat > "$work/screen.json" <<'JSON'
{"frozen": true, "ui": {"type": "view",
  "background": {"color": "#1E3A5F"},
  "title": {"text": "Update required", "color": "#FFFFFF",
            "font": {"name": "DejaVuSans-Bold", "size": "28"}},
  "message": {"text": "This version is no longer supported. Install the latest version to go on.",
              "color": "#DDE6F0", "font": {"name": "DejaVuSans", "size": "17"}},
  "action_button": {"target": "https://example.com/app", "color": "#F5B700", "radius": "12",
                    "title": {"text": "Update now", "color": "#1E3A5F",
                              "font": {"name": "DejaVuSans-Bold", "size": "18"}}},
  "cancel_button": {"color": "#2E5A8F", "radius": "12",
                    "title": {"text": "Not now", "color": "#FFFFFF"}}}}
JSON
cat > "$work/alert.json" <<'JSON'
{"frozen": true, "ui": {"type": "popup",
  "title": {"text": "Update available"},
  "message": {"text": "A newer version of the app is ready in the store."},
  "action_button": {"target": "https://example.com/app", "title": {"text": "Update"}},
  "cancel_button": {"title": {"text": "Later"}}}}
JSON
# Texts longer than the screen: whole lines, each cut one ending with an ellipsis.
long=$(printf 'Version 2.3.0 can no longer be used. %.0s' $(seq 40))
cat > "$work/long.json" <<JSON
{"frozen": true, "ui": {"type": "view",
  "background": {"color": "#F4F1EA"},
  "title": {"text": "This version of the app has been withdrawn and must be replaced",
            "color": "#3A2E1F", "font": {"name": "DejaVuSans-Bold", "size": "30"}},
  "message": {"text": "$long", "color": "#3A2E1F", "font": {"name": "DejaVuSans", "size": "17"}},
  "action_button": {"color": "#3A2E1F", "radius": "25",
                    "title": {"text": "Open the store page to install the new version",
                              "color": "#FFFFFF", "font": {"name": "DejaVuSans", "size": "17"}}},
  "cancel_button": {"color": "#F4F1EA", "title": {"text": "Not now", "color": "#3A2E1F"}}}}
JSON

"$kestrova" preview "$work/screen.json" --out "$out/screen.png"
"$kestrova" preview "$work/long.json" --out "$out/long-texts.png"

# The example app against the service stand-in: frozen with an alert on its first activation.
printf '{"rules": [{"app_bundle_id": "com.example.kestrova.demo", "configuration": %s}]}\n' \
  "$(cat "$work/alert.json")" > "$work/rules.json"
"$kestrova" serve --port 0 --rules "$work/rules.json" > "$work/url" &
serve=$!
for _ in $(seq 100); do
  [ -s "$work/url" ] && break
  sleep 0.05
done
"$kestrova" app --bundle examples/DemoApp --state "$work/state" --service "$(head -n 1 "$work/url")" \
  --log-level none --screenshot "$out/app-alert.png" activate 2>/dev/null
echo "screenshots: $out/screen.png $out/long-texts.png $out/app-alert.png"
