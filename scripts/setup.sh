#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages and the
# npm registry only. Quick when everything is already there. Packages are
# installed as root: directly by root, through sudo by another user; a
# user without sudo is told what to install and how, and nothing is done
# (status 1).
set -euo pipefail
case $0 in
  */*) CDPATH='' cd -P -- "${0%/*}/.." ;;
  *) CDPATH='' cd -P .. ;;
esac

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libtsl-ordered-map-dev libssl-dev libpng-dev zlib1g-dev
  openssl ca-certificates
  clang libclang-rt-14-dev lld
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      {
        echo "setup: these Debian packages are missing: ${missing[*]}"
        echo "setup: there is no sudo here to install them with; as root, run"
        echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
        echo "setup: or run scripts/setup.sh itself as root, then this again"
      } >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  ${as_root[@]+"${as_root[@]}"} apt-get update -qq
  ${as_root[@]+"${as_root[@]}"} apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node packages for test peers and oracles, pinned by the committed lock file.
stamp=node_modules/.zelk-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  mkdir -p node_modules
  cp package-lock.json "$stamp"
fi
