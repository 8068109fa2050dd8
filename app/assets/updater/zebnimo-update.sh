#!/bin/sh
# Replaces an installation of ZEB Nimo once the running copy has ended, then
# starts the new one. Started in a session of its own by the program; every
# value comes in as an argument, nothing is pasted into this text.
#
#   zebnimo-update.sh APPDIR SRC OLDPID WAIT_MS WORK AUTOSTART [SHORTCUT...]
#
# WORK holds the log, the success marker and the entries prepared by the
# program (autostart.desktop, shortcut.desktop); AUTOSTART is refreshed only
# when it exists, every SHORTCUT is written.

APPDIR=$1
SRC=$2
OLDPID=$3
WAIT_MS=$4
WORK=$5
AUTOSTART=$6
shift 6

EXE=$APPDIR/zebnimo
LOG=$WORK/zebnimodes_update.log
MARKER=$WORK/zebnimodes_update.ok

log() {
  printf '[%s] %s\n' "$(date +%H:%M:%S)" "$1" >>"$LOG" 2>/dev/null
}

# Running and not a zombie waiting to be reaped.
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ "$state" != Z ]
}

rm -f "$MARKER"
: >"$LOG" 2>/dev/null
log "=== ZEB Nimo UPDATE ==="
log "APPDIR=$APPDIR"
log "SRC=$SRC"
log "EXE=$EXE"
log "OLDPID=$OLDPID"

waited=0
while [ "$waited" -lt "$WAIT_MS" ]; do
  if ! alive "$OLDPID"; then
    log "PID $OLDPID terminado"
    break
  fi
  sleep 0.1
  waited=$((waited + 100))
done

# What is still running from the installation, of this user only.
for dir in /proc/[0-9]*; do
  pid=${dir#/proc/}
  [ "$pid" = "$$" ] && continue
  [ -O "$dir" ] || continue
  exe=$(readlink "$dir/exe" 2>/dev/null) || continue
  case $exe in
    "$APPDIR"/*)
      log "Kill related $(basename "$exe") PID=$pid"
      kill -9 "$pid" 2>/dev/null
      ;;
  esac
done

sleep 2

if [ ! -d "$APPDIR" ]; then
  mkdir -p "$APPDIR" && log "Creado APPDIR"
fi

log "Copiando..."
if cp -a "$SRC/." "$APPDIR/" 2>>"$LOG"; then
  log "cp OK"
else
  log "ERROR: no se pudo copiar"
  exit 1
fi

if [ ! -f "$EXE" ] || [ ! -x "$EXE" ]; then
  log "ERROR: no hay zebnimo en $APPDIR"
  exit 1
fi

if [ -n "$AUTOSTART" ] && [ -f "$AUTOSTART" ]; then
  if cp "$WORK/autostart.desktop" "$AUTOSTART" 2>>"$LOG"; then
    log "Autostart actualizado"
  else
    log "Autostart fail: $AUTOSTART"
  fi
fi

for link in "$@"; do
  if mkdir -p "$(dirname "$link")" && cp "$WORK/shortcut.desktop" "$link" 2>>"$LOG" && chmod 755 "$link"; then
    log "Shortcut OK: $link"
  else
    log "Shortcut fail: $link"
  fi
done

sleep 1
log "Start $EXE"
cd "$APPDIR" || { log "Start FAIL: $APPDIR"; exit 1; }
"$EXE" </dev/null >/dev/null 2>&1 &
log "Iniciado PID=$!"
log "OK"
echo OK >"$MARKER"
exit 0
