#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Idempotent: when
# everything is there it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git make
  libsqlite3-dev libpq-dev libfmt-dev nlohmann-json3-dev uuid-dev libicu-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpcre2-dev libcurl4-openssl-dev libssl-dev openssl libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libsodium-dev
  webkit2gtk-driver xvfb xauth xdotool
  libmupdf-dev libjbig2dec0-dev libgumbo-dev libmujs-dev libopenjp2-7-dev libharfbuzz-dev
  libzip-dev libzstd-dev zlib1g-dev libxml2-dev libxlsxwriter-dev libcairo2-dev libjpeg-dev mupdf-tools poppler-utils
  libsecret-1-dev gnome-keyring dbus
  # The office suite the DOCX export test converts with, without its window.
  libreoffice-writer-nogui
  clang-16 libclang-rt-16-dev
  # The layout check asks for this version by name: another lays some lines out otherwise.
  clang-format-14
  postgresql
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
# The web UI is built with the machine's Node.js and npm; Debian's own serve where there are none.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Debian's postgresql package would start its own cluster; the tests run a throwaway one.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod +x "$policy" && created_policy=1
fi
trap '[[ $created_policy == 1 ]] && rm -f "$policy"' EXIT
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
