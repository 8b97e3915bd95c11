#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then configures and builds.
# Usage: scripts/setup.sh [--packages-only] [--also=PKG[,PKG...]] [preset...]
#   (default preset: default; --also: more packages to install beside the build's own)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libplist-dev libsqlite3-dev libicu-dev uuid-dev
  libfontconfig-dev fonts-dejavu-core locales libpng-dev libcairo2-dev libpango1.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev openssl libssl-dev
  clang libclang-rt-14-dev clang-format
  dpkg-dev file lintian bash-completion
  libboost-dev libpqxx-dev postgresql libsodium-dev
  chromium nodejs
  qt6-base-dev qt6-base-private-dev xvfb openbox xdotool imagemagick x11-utils dbus
)
# Debian's nodejs comes without npm; a nodejs from elsewhere may bring its own.
command -v npm >/dev/null || packages+=(npm)

packages_only=0
presets=()
for arg in "$@"; do
  case $arg in
    --packages-only) packages_only=1 ;;
    --also=*) IFS=, read -r -a more <<<"${arg#--also=}"; packages+=("${more[@]}") ;;
    -*) echo "setup: unknown option $arg" >&2; exit 2 ;;
    *) presets+=("$arg") ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=(default)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: not root and sudo is missing; as root run: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  start=$SECONDS
  log=$(mktemp -t kestrova-setup.XXXXXX)
  apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Retries=3 -o DPkg::Lock::Timeout=600)
  if ! { "${apt[@]}" update -q && "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"; } \
      >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "setup: apt-get failed (full output: $log)" >&2
    exit 1
  fi
  rm -f "$log"
  echo "setup: packages installed in $((SECONDS - start)) s" >&2
fi
[ $packages_only -eq 0 ] || exit 0

# The browser tests' one npm package (playwright-core, which drives the system's chromium), as
# the lock file says; again only when the lock file changed.
browser=tests/browser
stamp=$browser/node_modules/.kestrova-lock
lock=$(sha256sum "$browser/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$lock" ]; then
  (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error) >&2
  echo "$lock" >"$stamp"
fi

for preset in "${presets[@]}"; do
  start=$SECONDS
  # Configuring again is cheap and picks up changed presets in an existing build folder.
  cmake --preset "$preset" >&2
  cmake --build --preset "$preset" ${JOBS:+-j "$JOBS"} >&2
  echo "setup: $preset built in $((SECONDS - start)) s" >&2
done
