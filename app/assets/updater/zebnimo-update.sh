#!/bin/sh
# Replaces an installation of ZEB Nimo once the running copy has ended, then
# starts the new one. Started in a session of its own by the program; every
# value comes in as an argument, nothing is pasted into this text.
#
#   zebnimo-update.sh APPDIR SRC OLDPID WAIT_MS START_MS WORK AUTOSTART [SHORTCUT...]
#
# The new tree is copied beside the installation and switched in by rename
# only once complete, so a copy that fails part-way leaves the installation
# as it was. The old tree is kept until the new program has run for START_MS
# and put back when it has not; either way the old program runs again.
#
# WORK holds the log, the success marker, the unpacked package (removed at
# the end) and the entries prepared by the program (autostart.desktop,
# shortcut.desktop); AUTOSTART is refreshed only when it exists, every
# SHORTCUT is written.

APPDIR=$1
SRC=$2
OLDPID=$3
WAIT_MS=$4
START_MS=$5
WORK=$6
AUTOSTART=$7
shift 7

EXE=$APPDIR/zebnimo
LOG=$WORK/zebnimodes_update.log
MARKER=$WORK/zebnimodes_update.ok
# Beside the installation, so that the switch is a rename on one file system.
NEW=$APPDIR.update-new
OLD=$APPDIR.update-old

log() {
  printf '[%s] %s\n' "$(date +%H:%M:%S)" "$1" >>"$LOG" 2>/dev/null
}

# Running and not a zombie waiting to be reaped.
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  state=$(sed -n 's/^.*) \(.\).*$/\1/p' "/proc/$1/stat" 2>/dev/null)
  [ "$state" != Z ]
}

# The program of the installation, started in it; its id in STARTED.
start() {
  (cd "$APPDIR" && exec "$EXE" </dev/null >/dev/null 2>&1) &
  STARTED=$!
}

# The update files go whatever the outcome; the log stays and gets its last
# line only after that.
finish() {
  rm -rf "$WORK/zebnimodes_extract"
  rm -f "$WORK/autostart.desktop" "$WORK/shortcut.desktop" "$0"
  log "$2"
  exit "$1"
}

# The old installation is in place: it runs again.
giveUp() {
  log "ERROR: $1"
  rm -rf "$NEW"
  if [ -x "$EXE" ]; then
    start
    log "Reiniciado PID=$STARTED"
  fi
  finish 1 FALLO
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

# Left by an update that was itself interrupted.
rm -rf "$NEW"
if [ -d "$APPDIR" ]; then
  rm -rf "$OLD"
elif [ -d "$OLD" ]; then
  mv "$OLD" "$APPDIR" && log "Restaurado $OLD"
fi

log "Copiando..."
# The folder that holds the installation must take the new tree.
mkdir -p "$NEW" 2>>"$LOG" || giveUp "no se pudo crear $NEW"
cp -a "$SRC/." "$NEW/" 2>>"$LOG" || giveUp "no se pudo copiar"
if [ ! -f "$NEW/zebnimo" ] || [ ! -x "$NEW/zebnimo" ]; then
  giveUp "no hay zebnimo en $SRC"
fi
log "cp OK"

if [ -d "$APPDIR" ]; then
  mv "$APPDIR" "$OLD" 2>>"$LOG" || giveUp "no se pudo apartar $APPDIR"
else
  mkdir -p "$(dirname "$APPDIR")"
  log "Creado APPDIR"
fi
if ! mv "$NEW" "$APPDIR" 2>>"$LOG"; then
  [ -d "$OLD" ] && mv "$OLD" "$APPDIR"
  giveUp "no se pudo cambiar a la nueva versión"
fi
log "Cambiado a la nueva versión"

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

# Written before the start: the new program looks for it early.
echo OK >"$MARKER"
log "Start $EXE"
start
log "Iniciado PID=$STARTED"

waited=0
while [ "$waited" -lt "$START_MS" ]; do
  if ! alive "$STARTED"; then
    rm -f "$MARKER"
    log "La nueva versión terminó al arrancar"
    if [ -d "$OLD" ] && mv "$APPDIR" "$NEW" && mv "$OLD" "$APPDIR"; then
      giveUp "versión anterior restaurada"
    fi
    finish 1 "ERROR: no se pudo restaurar la versión anterior"
  fi
  sleep 0.1
  waited=$((waited + 100))
done

rm -rf "$OLD"
finish 0 OK
