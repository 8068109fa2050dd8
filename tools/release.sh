#!/usr/bin/env bash
# Makes a release of ZEB Nimo (tools/README.md):
#
#   tools/release.sh keygen KEY
#       a new Ed25519 key pair: the private key KEY (PEM, mode 0600) and its
#       public half KEY.pub, the value for -DZEB_RELEASE_PUBLIC_KEY
#   tools/release.sh package INSTALL_DIR PACKAGE.zip KEY
#       the installation folder as a ZIP, its programs and libraries
#       stripped, signed: PACKAGE.zip.sig beside it, and their debug
#       information in PACKAGE-debug.zip, for the maker
#   tools/release.sh manifest MANIFEST.json VERSION PATCH URL PACKAGE.zip
#       writes or updates the program's entry of the release manifest
set -euo pipefail

die() {
  echo "release: $*" >&2
  exit 1
}

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "needs $tool"
  done
}

# The raw public key (the last 32 bytes of its DER form), base64.
public_key() {
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0
}

keygen() {
  [ $# -eq 1 ] || die "usage: keygen KEY"
  need openssl
  local key=$1
  [ -e "$key" ] && die "$key exists; a release key is never replaced by accident"
  (umask 077 && openssl genpkey -algorithm ED25519 -out "$key")
  public_key "$key" >"$key.pub"
  echo >>"$key.pub"
  cat "$key.pub"
}

package() {
  [ $# -eq 3 ] || die "usage: package INSTALL_DIR PACKAGE.zip KEY"
  need openssl zip objcopy
  local dir=$1 out key=$3
  out=$(realpath -m "$2")
  if [ ! -f "$dir/zebnimo" ] || [ ! -x "$dir/zebnimo" ]; then die "$dir holds no zebnimo program"; fi
  [ -f "$dir/data/app.so" ] || die "$dir holds no data/app.so"
  [ -f "$key" ] || die "no key $key"
  mkdir -p "$(dirname "$out")"
  local tmp="$out.part" debug="${out%.zip}-debug.zip"
  rm -f "$tmp" "$debug.part"
  # Global, for the exit's clean-up (die() never returns).
  stage=$(mktemp -d "$out.stage.XXXXXX") pub=
  trap 'rm -rf "$stage" ${pub:+"$pub"}' EXIT
  # The program at the top; links are copied as the files they point to,
  # since the updater refuses links.
  cp -RL --preserve=mode,timestamps "$dir/." "$stage/tree"
  # Programs and libraries go stripped (app.so is mostly debug information);
  # the maker keeps that beside the package, one FILE.debug per file, which
  # the stripped file names (.gnu_debuglink) for a debugger.
  local file rel
  while IFS= read -r -d '' file; do
    cmp -s -n 4 "$file" <(printf '\177ELF') || continue
    rel=${file#"$stage/tree/"}
    mkdir -p "$stage/debug/$(dirname "$rel")"
    objcopy --only-keep-debug "$file" "$stage/debug/$rel.debug"
    objcopy --strip-unneeded --add-gnu-debuglink="$stage/debug/$rel.debug" "$file"
  done < <(find "$stage/tree" -type f -print0)
  [ -d "$stage/debug" ] || die "$dir holds no program or library to strip"
  (cd "$stage/tree" && zip -q -r -X "$tmp" .)
  (cd "$stage/debug" && zip -q -r -X "$debug.part" .)
  openssl pkeyutl -sign -rawin -inkey "$key" -in "$tmp" -out "$out.sig.part"
  # The signature must hold for the key the installations carry.
  pub=$(mktemp)
  openssl pkey -in "$key" -pubout -out "$pub"
  openssl pkeyutl -verify -rawin -pubin -inkey "$pub" -in "$tmp" -sigfile "$out.sig.part" >/dev/null ||
    die "signature does not verify"
  mv "$tmp" "$out"
  mv "$out.sig.part" "$out.sig"
  mv "$debug.part" "$debug"
  echo "$out ($(stat -c %s "$out") bytes), $out.sig; debug information: $debug"
}

manifest() {
  [ $# -eq 5 ] || die "usage: manifest MANIFEST.json VERSION PATCH URL PACKAGE.zip"
  need jq
  local file=$1 version=$2 patch=$3 url=$4 zip=$5
  case $url in
    http://* | https://*) ;;
    *) die "the address must be http or https: $url" ;;
  esac
  [ -f "$zip" ] || die "no package $zip"
  local size current
  size=$(stat -c %s "$zip")
  if [ -f "$file" ]; then current=$(cat "$file"); else current='{"apps":[]}'; fi
  local tmp="$file.part"
  # The entry the program reads: the first whose "app" names it, else a new
  # one. The desktop address goes to "url_desktop"; "url_windows" and
  # "url_exe" would be read before it, so they are dropped.
  jq --indent 2 --arg version "$version" --arg patch "$patch" --arg url "$url" \
    --argjson size "$size" '
    def ours: type == "object" and
      ((.app // "" | tostring | ascii_downcase) as $a
       | ["zebnimodes", "zebnimo-desktop", "zebnimodesktop", "desktop"] | index($a) != null);
    def entry: . + {app: (.app // "zebnimodes"), version: $version, parche: $patch, size: $size,
      paquete_url: ((.paquete_url | objects // {}) | del(.url_windows, .url_exe)
                    + {url_desktop: $url})};
    if type != "object" then error("the manifest is not a JSON object") else . end
    | .apps = (.apps | arrays // [])
    | (.apps | map(ours) | index(true)) as $at
    | if $at == null then .apps += [{} | entry] else .apps[$at] |= entry end
  ' <<<"$current" >"$tmp" || { rm -f "$tmp"; die "cannot update $file"; }
  mv "$tmp" "$file"
  echo "$file: $version · $patch → $url ($size bytes)"
}

[ $# -ge 1 ] || die "usage: keygen | package | manifest (see the head of $0)"
command=$1
shift
case $command in
  keygen) keygen "$@" ;;
  package) package "$@" ;;
  manifest) manifest "$@" ;;
  *) die "unknown command $command" ;;
esac
