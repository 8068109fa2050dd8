#!/usr/bin/env bash
# Installs what the build and the tests need and is missing: Debian packages
# by name (one apt-get update first), npm packages through the build itself.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=("$here/packages.txt")
[ -f "$here/packages-test.txt" ] && lists+=("$here/packages-test.txt")
want=$(grep -hv '^\s*#' "${lists[@]}" | sed '/^\s*$/d' | sort -u)
missing=()
for p in $want; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm may come from elsewhere (one package carrying both).
if command -v node >/dev/null && command -v npm >/dev/null; then :; else missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The tests also run under a Spanish locale (decimal comma).
if ! locale -a 2>/dev/null | grep -qix 'es_ES\.utf-\?8'; then
  echo "setup: generating the es_ES.UTF-8 locale"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd localedef -i es_ES -f UTF-8 es_ES.UTF-8
fi
