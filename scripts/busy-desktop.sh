#!/usr/bin/env bash
# Runs the suite once more on the builds that exist, as on a developer's busy desktop rather than
# a bare machine:
#   - more fonts: the same faces in several formats and folders (fonts-urw-base35, a user font
#     folder with copies), many families (fonts-noto-core), a face without a PostScript name;
#   - an unusual locale and zone: tr_TR.UTF-8 (dotless i, decimal comma) in LANG, LC_ALL and
#     LANGUAGE, TZ=Pacific/Chatham (+12:45/+13:45); each test process also takes that locale with
#     setlocale() as a GUI host does (KESTROVA_TEST_HOST_LOCALE, tests/support/host/);
#   - proxies in every usual variable, at a loopback port nobody listens on, and a no_proxy that
#     does not name loopback;
#   - extra CA certificates (SSL_CERT_FILE, SSL_CERT_DIR, CURL_CA_BUNDLE) and a ~/.netrc;
#   - the library's own settings left in the shell by a developer of an app that uses it
#     (KESTROVA_SERVICE_URL at the dead port, KESTROVA_CA_BUNDLE);
#   - a DISPLAY and WAYLAND_DISPLAY with nothing behind them, a session bus (a real one where
#     dbus-daemon is installed);
#   - a HOME of its own whose XDG folders are not the default ones and already hold another
#     run's state, TMPDIR inside it, umask 077;
#   - an ordinary user: when started as root, the user BUSY_DESKTOP_USER (default kestrova-ci),
#     made if missing.
# Builds nothing: each preset must have been built (scripts/setup.sh PRESET). Runs whatever ctest
# finds, through scripts/run-tests.sh.
# Usage: scripts/busy-desktop.sh [preset...]   (default: default)
# BUSY_DESKTOP_TIMEOUT: seconds for the whole run (default 1800). JOBS: parallel tests.
# BUSY_DESKTOP_KEEP=1 keeps the throwaway folder (its path is printed).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)
user=${BUSY_DESKTOP_USER:-kestrova-ci}
limit=${BUSY_DESKTOP_TIMEOUT:-1800}
lang=tr_TR.UTF-8
zone=Pacific/Chatham
start=$SECONDS

for preset in "${presets[@]}"; do
  if [ ! -f "build/$preset/CTestTestfile.cmake" ]; then
    echo "busy-desktop: build/$preset is not built; run scripts/setup.sh $preset first" >&2
    exit 2
  fi
  if [ "$(id -u)" -ne 0 ] && [ ! -w "build/$preset" ]; then
    echo "busy-desktop: build/$preset is not writable (ctest logs into it); run as its owner" >&2
    exit 2
  fi
done

scripts/setup.sh --packages-only \
  --also=fonts-urw-base35,fonts-noto-core,fonts-liberation2,locales,tzdata,dbus-daemon,passwd

is_root=0
[ "$(id -u)" -ne 0 ] || is_root=1

root=$(mktemp -d -t kestrova-busy.XXXXXX)
chmod 755 "$root"
home=$root/home
restore=()  # commands that put the machine back as it was
bus_pid=
cleanup() {
  local cmd
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  for cmd in "${restore[@]}"; do eval "$cmd" || true; done
  if [ "${BUSY_DESKTOP_KEEP:-0}" = 1 ]; then
    echo "busy-desktop: kept $root" >&2
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT

# The locale: in the system's archive as locale-gen would put it when root, else in a folder of
# our own named by LOCPATH.
locpath=
if ! locale -a 2>/dev/null | grep -qix 'tr_TR\.utf-\?8'; then
  if [ $is_root -eq 1 ]; then
    localedef -i tr_TR -f UTF-8 "$lang"
  else
    mkdir -p "$root/locale"
    localedef -i tr_TR -f UTF-8 "$root/locale/$lang"
    locpath=$root/locale
  fi
fi

# A loopback port nothing listens on (none in /proc/net/tcp*, state 0A = listening).
listening=$(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
  while read -r _ local _ state _; do
    [ "$state" != 0A ] || echo $((16#${local##*:}))
  done | sort -u)
port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 40000))
  if ! grep -qx "$candidate" <<<"$listening"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "busy-desktop: found no free loopback port" >&2; exit 1; }
proxy=http://127.0.0.1:$port

display=
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
done

# HOME and its XDG folders, away from the default places, with what a used desktop holds.
mkdir -p "$home" "$root/tmp" "$root/logs" "$root/run" "$root/ca/dir"
chmod 700 "$root/run"
xdg_config=$home/config xdg_data=$home/data xdg_state=$home/state xdg_cache=$home/cache
mkdir -p "$xdg_config/fontconfig" "$xdg_data/fonts" "$xdg_state" "$xdg_cache" \
  "$home/.local/state"
# Another run's state under the names the library's default state folder would take.
for state in "$xdg_state" "$home/.local/state"; do
  for app in com.example.demo app; do
    mkdir -p "$state/$app"
    printf 'not a property list\n' >"$state/$app/$app.plist"
    printf 'not a database\n' >"$state/$app/keychain.db"
  done
done
printf 'default login busy password desktop\n' >"$home/.netrc"
chmod 600 "$home/.netrc"
# A user copy of a system face (the same font twice), and a face whose PostScript name a
# scan rule takes away.
dejavu=/usr/share/fonts/truetype/dejavu
cp "$dejavu/DejaVuSans.ttf" "$xdg_data/fonts/"
cp "$dejavu/DejaVuSerif-Bold.ttf" "$xdg_data/fonts/NoPostScriptName.ttf"
cat >"$xdg_config/fontconfig/fonts.conf" <<'EOF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="scan">
    <test name="file" compare="contains"><string>NoPostScriptName</string></test>
    <edit name="postscriptname" mode="assign_replace"><string></string></edit>
  </match>
</fontconfig>
EOF
# A CA of our own beside the system's.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=Busy Desktop Extra CA" -keyout "$root/ca/extra.key" -out "$root/ca/dir/extra.pem" \
  >/dev/null 2>&1
rm -f "$root/ca/extra.key"
cat /etc/ssl/certs/ca-certificates.crt "$root/ca/dir/extra.pem" >"$root/ca/bundle.pem" 2>/dev/null ||
  cp "$root/ca/dir/extra.pem" "$root/ca/bundle.pem"
openssl rehash "$root/ca/dir" >/dev/null 2>&1 || true

run_as=()
if [ $is_root -eq 1 ]; then
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$user"
  fi
  chown -R "$user:" "$root"
  run_as=(runuser -u "$user" --)
  # The user must reach the source and build trees: let it through folders above the repository
  # (search only, put back afterwards) and read what is in it.
  dir=$repo
  while [ "$dir" != / ]; do
    if ! "${run_as[@]}" test -x "$dir"; then
      mode=$(stat -c %a "$dir")
      chmod o+x "$dir"
      restore+=("chmod $mode '$dir'")
    fi
    dir=$(dirname "$dir")
  done
  find "$repo" -path "$repo/.git" -prune -o \( -type d ! -perm -o=rx -o ! -type d ! -perm -o=r \) \
    -exec chmod o+rX {} +
fi

# ctest writes its logs (Testing/) and lists of cases into the build folder, and `cmake --install`
# its manifest: the user owns each build folder for the run, and it goes back afterwards.
if [ $is_root -eq 1 ]; then
  for preset in "${presets[@]}"; do
    owner=$(stat -c %u:%g "build/$preset")
    chown -R "$user:" "build/$preset"
    restore+=("chown -R $owner '$repo/build/$preset'")
  done
fi

# The session bus: a real one where dbus-daemon is there, else an address nothing answers at.
bus=unix:path=$root/run/bus
if command -v dbus-daemon >/dev/null; then
  if out=$("${run_as[@]}" dbus-daemon --session --fork --address="$bus" --print-pid=1 \
      --nopidfile 2>/dev/null); then
    bus_pid=$out
  fi
fi

# What HOME holds, beside the caches: every entry with its kind, size and time of change.
listing() { (cd "$1" && find . -path ./cache -prune -o -printf '%y %p %s %T@\n' | sort); }
home_before=$(listing "$home")

environment=(
  PATH="$PATH" JOBS="${JOBS:-$(nproc)}" TEST_LOG_DIR="$root/logs"
  HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/sh TMPDIR="$root/tmp"
  XDG_CONFIG_HOME="$xdg_config" XDG_DATA_HOME="$xdg_data" XDG_STATE_HOME="$xdg_state"
  XDG_CACHE_HOME="$xdg_cache" XDG_RUNTIME_DIR="$root/run"
  XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
  LANG="$lang" LC_ALL="$lang" LANGUAGE=tr_TR:tr TZ="$zone"
  http_proxy="$proxy" https_proxy="$proxy" HTTP_PROXY="$proxy" HTTPS_PROXY="$proxy"
  ALL_PROXY="$proxy" all_proxy="$proxy" ftp_proxy="$proxy" no_proxy=intranet.invalid
  NO_PROXY=intranet.invalid
  SSL_CERT_FILE="$root/ca/bundle.pem" SSL_CERT_DIR="$root/ca/dir"
  CURL_CA_BUNDLE="$root/ca/bundle.pem" REQUESTS_CA_BUNDLE="$root/ca/bundle.pem"
  NODE_EXTRA_CA_CERTS="$root/ca/dir/extra.pem"
  DISPLAY="$display" WAYLAND_DISPLAY=wayland-busy DBUS_SESSION_BUS_ADDRESS="$bus"
  KESTROVA_SERVICE_URL="$proxy/api/" KESTROVA_CA_BUNDLE="$root/ca/bundle.pem"
  KESTROVA_TEST_HOST_LOCALE=1
)
[ -z "$locpath" ] || environment+=(LOCPATH="$locpath")
[ -z "${CI:-}" ] || environment+=(CI="$CI")

echo "busy-desktop: ${run_as[*]:+as $user, }$lang, TZ=$zone, proxy $proxy, DISPLAY=$display," \
  "bus ${bus_pid:+(dbus-daemon $bus_pid) }$bus, umask 077, HOME=$home"
status=0
"${run_as[@]}" env -i "${environment[@]}" timeout --kill-after=30 "$limit" \
  bash -c 'umask 077 && exec scripts/run-tests.sh "$@"' busy-desktop "${presets[@]}" || status=$?
[ $status -ne 124 ] || echo "busy-desktop: stopped after $limit s" >&2

# Tests write to folders of their own: a change in HOME (beside the caches) is a test that wrote
# into the user's files, and fails the run. What is left in TMPDIR is a test that did not clean
# up, or something that wrote after its folder went: named, for the next look.
home_after=$(listing "$home")
if [ "$home_before" != "$home_after" ]; then
  echo "busy-desktop: the run changed HOME:" >&2
  diff <(printf '%s\n' "$home_before") <(printf '%s\n' "$home_after") | grep '^[<>]' >&2 || true
  status=1
fi
left=$(cd "$root/tmp" && find . -mindepth 1 | sort | head -n 40)
if [ -n "$left" ]; then
  echo "busy-desktop: warning: left in TMPDIR:" >&2
  printf '  %s\n' $left >&2
fi
echo "busy-desktop: took $((SECONDS - start)) s"
exit $status
