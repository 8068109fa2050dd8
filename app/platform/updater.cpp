/*
 * Prepares the hand-over to a separate process that replaces the installation once this program
 * has ended. For Linux it builds the command for a shell script and starts it detached. For
 * Windows it only produces text: the PowerShell script that does the update, the batch file that
 * launches it and a command that creates a shortcut; writing and running them is left to the
 * caller. The old process's id goes into both updaters, and the Windows script waits for it before
 * copying.
 */
#include "platform/updater.h"

#include "platform/autostart.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace zeb::platform {

// The script receives these by position, so their order is a contract with it: appDir is $1, the
// pid $3 and autostartPath $7. The shortcuts vary in number and therefore come last, from $8 on.
// `setsid -f` forks into a new session, which detaches the script from this program's session.
QStringList linuxUpdaterCommand(const LinuxUpdate& u) {
  QStringList command{QStringLiteral("setsid"),
                      QStringLiteral("-f"),
                      QStringLiteral("/bin/sh"),
                      u.script,
                      u.appDir,
                      u.sourceDir,
                      QString::number(u.pid),
                      QString::number(u.waitMs),
                      QString::number(u.startMs),
                      u.workDir,
                      u.autostartPath};
  command += u.shortcutPaths;
  return command;
}

bool startLinuxUpdater(const LinuxUpdate& update, QString* error) {
  QStringList command = linuxUpdaterCommand(update);
  QProcess process;
  // takeFirst() also removes "setsid" from the list, leaving just its arguments.
  process.setProgram(command.takeFirst());
  process.setArguments(command);
  process.setWorkingDirectory(update.workDir);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  // Success means that setsid was started; it says nothing about how the script itself fares.
  if (!process.startDetached()) {
    if (error) *error = process.errorString();
    return false;
  }
  return true;
}

QString shortcutDesktopEntry(const QString& executable, const QString& workingDir) {
  // Path= is a plain string value: only backslashes and control characters escape.
  QString path;
  for (const QChar c : workingDir) {
    if (c == QLatin1Char('\\'))
      path += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      path += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t'))
      path += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r'))
      path += QStringLiteral("\\r");
    else
      path += c;
  }
  // Both values go in through one arg() call, so a "%2" inside the executable's path is not taken
  // for the placeholder.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=ZEB Nimo\n"
             "Comment=ZEB Nimo Desktop\n"
             "Exec=%1\n"
             "Path=%2\n"
             "Terminal=false\n"
             "Categories=AudioVideo;Video;\n")
      .arg(desktopExecValue(executable), path);
}

// Returns up to two paths, desktop before applications menu, leaving out a location the system
// does not name. The files themselves need not exist.
QStringList shortcutPaths() {
  QStringList out;
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty()) out.append(desktop + QStringLiteral("/zebnimo.desktop"));
  const QString apps = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
  if (!apps.isEmpty()) out.append(apps + QStringLiteral("/zebnimo.desktop"));
  return out;
}

namespace {
// Windows separators, whatever system builds the text.
QString winPath(QString path) { return path.replace(QLatin1Char('/'), QLatin1Char('\\')); }
}  // namespace

// The script waits up to 20 s (40 rounds of 500 ms) for the old process, then stops whatever still
// runs from inside APPDIR. The folder is compared with a closing backslash, so "C:\App" does not
// match "C:\App2". It copies with robocopy, whose exit codes below 8 mean success, and falls back
// to Copy-Item. The Run entry is updated only if it already exists, while both shortcuts are
// written regardless. The marker is deleted first and written last, after the start, so a run that
// stops early with an error leaves none.
QString windowsUpdateScript(const WindowsUpdate& u) {
  // The paths stand in literal here-strings, so no character in them is read
  // as PowerShell.
  static const QString text = QStringLiteral(R"PS($ErrorActionPreference = 'Continue'
$APPDIR = @'
%1
'@
$SRC = @'
%2
'@
$EXE = @'
%3
'@
$OLDPID = %4
$LOG = @'
%5
'@
$MARKER = @'
%6
'@
$LINK = Join-Path ([Environment]::GetFolderPath('Desktop')) 'ZEB Nimo.lnk'
$STARTMENU = Join-Path ([Environment]::GetFolderPath('Programs')) 'ZEB Nimo.lnk'

function Log([string]$m) {
  try { Add-Content -LiteralPath $LOG -Value ('[' + (Get-Date -Format 'HH:mm:ss') + '] ' + $m) -Encoding UTF8 } catch {}
}

try { Remove-Item -LiteralPath $MARKER -Force -ErrorAction SilentlyContinue } catch {}
try { Set-Content -LiteralPath $LOG -Value $null -Encoding UTF8 } catch {}
Log '=== ZEB Nimo UPDATE ==='
Log ('APPDIR=' + $APPDIR)
Log ('SRC=' + $SRC)
Log ('EXE=' + $EXE)
Log ('OLDPID=' + $OLDPID)

for ($i = 0; $i -lt 40; $i++) {
  if (-not (Get-Process -Id $OLDPID -ErrorAction SilentlyContinue)) { Log ('PID ' + $OLDPID + ' terminado'); break }
  Start-Sleep -Milliseconds 500
}

$inside = $APPDIR.TrimEnd('\') + '\'
Get-Process -ErrorAction SilentlyContinue | ForEach-Object {
  try {
    $p = $_.Path
    if ($p -and $p.StartsWith($inside, [System.StringComparison]::OrdinalIgnoreCase)) {
      Log ('Kill related ' + $_.ProcessName + ' PID=' + $_.Id)
      Stop-Process -Id $_.Id -Force -ErrorAction Stop
    }
  } catch {}
}

Start-Sleep -Seconds 2

if (-not (Test-Path -LiteralPath $APPDIR)) {
  New-Item -ItemType Directory -Path $APPDIR -Force | Out-Null
  Log 'Creado APPDIR'
}

Log 'Copiando...'
$copied = $false
if (Get-Command robocopy -ErrorAction SilentlyContinue) {
  & robocopy $SRC $APPDIR /E /IS /IT /R:10 /W:2 /NFL /NDL /NJH /NJS /XD __MACOSX | Out-Null
  $rc = $LASTEXITCODE
  Log ('robocopy exit=' + $rc)
  if ($rc -lt 8) { $copied = $true }
}
if (-not $copied) {
  try {
    Get-ChildItem -LiteralPath $SRC -Force | Copy-Item -Destination $APPDIR -Recurse -Force -ErrorAction Stop
    Log 'Copy-Item OK'
    $copied = $true
  } catch { Log ('Copy-Item FAIL: ' + $_.Exception.Message) }
}
if (-not $copied) { Log 'ERROR: no se pudo copiar'; exit 1 }

if (-not (Test-Path -LiteralPath $EXE -PathType Leaf)) {
  $found = Get-ChildItem -LiteralPath $APPDIR -File -ErrorAction SilentlyContinue | Where-Object { $_.Name -ieq 'zebnimo.exe' } | Select-Object -First 1
  if (-not $found) {
    $found = Get-ChildItem -LiteralPath $APPDIR -File -ErrorAction SilentlyContinue | Where-Object {
      $n = $_.Name.ToLowerInvariant()
      $n.EndsWith('.exe') -and -not ($n.Contains('qt') -or $n.Contains('crashpad') -or $n.Contains('helper') -or $n.Contains('unins') -or $n.Contains('installer') -or $n.Contains('vcredist'))
    } | Select-Object -First 1
  }
  if ($found) { $EXE = $found.FullName; Log ('Exe resuelto: ' + $EXE) }
}
if (-not (Test-Path -LiteralPath $EXE -PathType Leaf)) { Log ('ERROR: no hay zebnimo.exe en ' + $APPDIR); exit 1 }

try {
  $run = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Run'
  if ($null -ne (Get-ItemProperty -LiteralPath $run -Name 'ZebNimoDesktop' -ErrorAction SilentlyContinue)) {
    Set-ItemProperty -LiteralPath $run -Name 'ZebNimoDesktop' -Value ('"' + $EXE + '"') -ErrorAction Stop
    Log 'Registro Run actualizado'
  }
} catch { Log ('Registry: ' + $_.Exception.Message) }

foreach ($lnk in @($LINK, $STARTMENU)) {
  try {
    $s = (New-Object -ComObject WScript.Shell).CreateShortcut($lnk)
    $s.TargetPath = $EXE
    $s.WorkingDirectory = $APPDIR
    $s.Description = 'ZEB Nimo'
    if (Test-Path -LiteralPath $EXE) { $s.IconLocation = $EXE + ',0' }
    $s.Save()
    Log ('Shortcut OK: ' + $lnk)
  } catch { Log ('Shortcut fail: ' + $_.Exception.Message) }
}

Start-Sleep -Seconds 1
Log ('Start ' + $EXE)
try {
  $proc = Start-Process -FilePath $EXE -WorkingDirectory $APPDIR -PassThru -ErrorAction Stop
  if ($proc) { Log ('Iniciado PID=' + $proc.Id) } else { Log 'Start sin PID' }
} catch { Log ('Start FAIL: ' + $_.Exception.Message); exit 1 }
Log 'OK'
try { Set-Content -LiteralPath $MARKER -Value 'OK' -Encoding UTF8 } catch {}
exit 0
)PS");
  // The argument order matches %1 to %6 in the script. A single arg() call keeps a "%4" inside a
  // path from being replaced. Any new percent sign followed by a digit in the script text would
  // count as a placeholder and shift this numbering.
  return text.arg(winPath(u.appDir), winPath(u.sourceDir), winPath(u.exe), QString::number(u.pid),
                  winPath(u.log), winPath(u.marker));
}

QString windowsUpdateLauncher(const QString& ps1Path) {
  // In a batch file "%" starts a variable, so it is doubled.
  QString path = winPath(ps1Path);
  path.replace(QLatin1Char('%'), QStringLiteral("%%"));
  // `start` takes its first quoted argument as a window title, hence the empty one. It does not
  // wait for PowerShell, so the batch file ends at once.
  return QStringLiteral(
             "@echo off\r\n"
             "start \"\" /b powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass "
             "-WindowStyle Hidden -File \"") +
         path + QStringLiteral("\"\r\n");
}

namespace {

// Inside single quotes PowerShell expands nothing and only the quote itself needs doubling:
// C:\Bob's becomes 'C:\Bob''s'.
QString psQuoted(const QString& s) {
  QString t = s;
  t.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + t + QLatin1Char('\'');
}
}  // namespace

QString windowsShortcutCommand(const QString& link, const QString& target,
                               const QString& workingDir) {
  // Paths get Windows separators first and quotes second. The statements are joined by semicolons
  // to fit one command line, and the link reaches the disk at Save().
  return QStringLiteral("$s = (New-Object -ComObject WScript.Shell).CreateShortcut(") +
         psQuoted(winPath(link)) + QStringLiteral("); $s.TargetPath = ") +
         psQuoted(winPath(target)) + QStringLiteral("; $s.WorkingDirectory = ") +
         psQuoted(winPath(workingDir)) +
         QStringLiteral("; $s.Description = 'ZEB Nimo Desktop'; $s.Save()");
}

}  // namespace zeb::platform
