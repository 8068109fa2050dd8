// The updater's command lines and generated texts: the Windows script and
// its launcher byte for byte, the Linux start command, the desktop entries,
// and the shortcut button writing them.
#include "data/services/version_service.h"
#include "platform/updater.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zeb;
using namespace zeb::platform;

namespace {

// Holds the updater's generated texts to exact literals, so that a changed space, quote or line
// ending fails a test. The tests fill in an update description or pass paths, call the builder and
// compare what comes back. Only the shortcut test goes through VersionService and reads files from
// disk. This literal is the whole Windows script for the values set in windowsScript, and the two
// must change together. It starts right after the opening parenthesis and ends with a line break,
// and both ends count in the comparison.
const char* const kScript = R"EXPECTED($ErrorActionPreference = 'Continue'
$APPDIR = @'
C:\Users\Ana O'Neil\AppData\Local\ZEBNimo
'@
$SRC = @'
C:\Users\Ana O'Neil\AppData\Local\Temp\zebnimo-tmp\zebnimodes_extract\zebnimo-0.1.3
'@
$EXE = @'
C:\Users\Ana O'Neil\AppData\Local\ZEBNimo\zebnimo.exe
'@
$OLDPID = 4242
$LOG = @'
C:\Users\Ana O'Neil\AppData\Local\Temp\zebnimo-tmp\zebnimodes_update.log
'@
$MARKER = @'
C:\Users\Ana O'Neil\AppData\Local\Temp\zebnimo-tmp\zebnimodes_update.ok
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
)EXPECTED";

// A file that can't be opened reads as empty, which fails the comparison with a non-empty expected
// text instead of stopping here.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Qt Test runs the slots in the order they are declared. The shortcut test changes the environment
// for the whole process, so it stands last, after the tests that only compare texts.
class TstUpdaterTexts : public QObject {
  Q_OBJECT
 private slots:
  // The paths go in with forward slashes and must come out with backslashes. In the script they
  // stand in single-quoted here-strings, where the apostrophe of O'Neil needs no doubling.
  void windowsScript() {
    // Quotes and here-string openers in the paths stay literal.
    WindowsUpdate u;
    u.appDir = QStringLiteral("C:/Users/Ana O'Neil/AppData/Local/ZEBNimo");
    u.sourceDir = QStringLiteral(
        "C:/Users/Ana O'Neil/AppData/Local/Temp/zebnimo-tmp/zebnimodes_extract/zebnimo-0.1.3");
    u.exe = QStringLiteral("C:/Users/Ana O'Neil/AppData/Local/ZEBNimo/zebnimo.exe");
    // The script polls for this process 40 times, 500 ms apart, so it waits about 20 seconds for
    // the old program before it stops whatever still runs from the installation folder.
    u.pid = 4242;
    u.log =
        QStringLiteral("C:/Users/Ana O'Neil/AppData/Local/Temp/zebnimo-tmp/zebnimodes_update.log");
    // The script deletes this file at its start and writes it again only after the new program was
    // started, so its presence means that the run got to the end.
    u.marker =
        QStringLiteral("C:/Users/Ana O'Neil/AppData/Local/Temp/zebnimo-tmp/zebnimodes_update.ok");
    QCOMPARE(windowsUpdateScript(u), QString::fromUtf8(kScript));
  }

  void windowsScriptKeepsPlaceholdersInPaths() {
    // A path that looks like a placeholder is not filled in a second time.
    WindowsUpdate u;
    u.appDir = QStringLiteral("C:/%2");
    u.sourceDir = QStringLiteral("C:/src");
    const QString text = windowsUpdateScript(u);
    // If the values were filled in one after another, the %2 inside the first path would take the
    // second value and give C:\C:\src. Checking the here-string markers along with the path also
    // shows that each value landed in its own block.
    QVERIFY(text.contains(QStringLiteral("$APPDIR = @'\nC:\\%2\n'@\n")));
    QVERIFY(text.contains(QStringLiteral("$SRC = @'\nC:\\src\n'@\n")));
  }

  void windowsLauncherAndShortcut() {
    // In a batch file a percent sign starts a variable, so 100% is written as 100%%. The empty
    // quotes after start are the window title; without them start would take a first quoted
    // argument as the title. Lines end in CRLF.
    QCOMPARE(windowsUpdateLauncher(QStringLiteral("C:/Temp/100%/zebnimodes_apply_update.ps1")),
             QStringLiteral(
                 "@echo off\r\n"
                 "start \"\" /b powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass "
                 "-WindowStyle Hidden -File \"C:\\Temp\\100%%\\zebnimodes_apply_update.ps1\"\r\n"));
    // This command uses plain single-quoted strings, not here-strings, so the apostrophe must be
    // doubled here: O'Neil becomes O''Neil.
    QCOMPARE(windowsShortcutCommand(QStringLiteral("C:/Users/O'Neil/Desktop/ZEB Nimo.lnk"),
                                    QStringLiteral("C:/Apps/ZEB Nimo/zebnimo.exe"),
                                    QStringLiteral("C:/Apps/ZEB Nimo")),
             QStringLiteral("$s = (New-Object -ComObject WScript.Shell).CreateShortcut("
                            "'C:\\Users\\O''Neil\\Desktop\\ZEB Nimo.lnk'); "
                            "$s.TargetPath = 'C:\\Apps\\ZEB Nimo\\zebnimo.exe'; "
                            "$s.WorkingDirectory = 'C:\\Apps\\ZEB Nimo'; "
                            "$s.Description = 'ZEB Nimo Desktop'; $s.Save()"));
  }

  // The semicolon, the space and $(x) must reach the list unchanged, each path as one element,
  // because no shell splits an argument list. setsid -f starts the script in a session of its own,
  // so it can go on after the program ends.
  void linuxCommandIsOneValuePerArgument() {
    LinuxUpdate u;
    u.script = QStringLiteral("/home/a/.cache/zebnimo/update/zebnimo-update.sh");
    u.appDir = QStringLiteral("/opt/ZEB Nimo; rm -rf ~");
    u.sourceDir = QStringLiteral("/home/a/.cache/zebnimo/update/zebnimodes_extract/$(x)");
    u.pid = 77;
    u.waitMs = 20000;
    u.startMs = 5000;
    u.workDir = QStringLiteral("/home/a/.cache/zebnimo/update");
    u.autostartPath = QStringLiteral("/home/a/.config/autostart/zebnimo.desktop");
    // The shortcut paths come last because their number can vary; the values before them have
    // fixed positions, with the numbers as decimal text.
    u.shortcutPaths = {QStringLiteral("/home/a/Escritorio/zebnimo.desktop"),
                       QStringLiteral("/home/a/.local/share/applications/zebnimo.desktop")};
    QCOMPARE(
        linuxUpdaterCommand(u),
        QStringList({"setsid", "-f", "/bin/sh", "/home/a/.cache/zebnimo/update/zebnimo-update.sh",
                     "/opt/ZEB Nimo; rm -rf ~",
                     "/home/a/.cache/zebnimo/update/zebnimodes_extract/$(x)", "77", "20000", "5000",
                     "/home/a/.cache/zebnimo/update", "/home/a/.config/autostart/zebnimo.desktop",
                     "/home/a/Escritorio/zebnimo.desktop",
                     "/home/a/.local/share/applications/zebnimo.desktop"}));
  }

  void shortcutEntry() {
    // The same folder is written in two ways. Exec is a command line, so its quotes and dollar get
    // two backslashes and its percent is doubled, while Path is a plain value and keeps all of
    // them as they are.
    QCOMPARE(shortcutDesktopEntry(QStringLiteral("/opt/My \"Apps\"/$HOME/50%/zebnimo"),
                                  QStringLiteral("/opt/My \"Apps\"/$HOME/50%")),
             QStringLiteral("[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=ZEB Nimo\n"
                            "Comment=ZEB Nimo Desktop\n"
                            "Exec=\"/opt/My \\\\\"Apps\\\\\"/\\\\$HOME/50%%/zebnimo\"\n"
                            "Path=/opt/My \"Apps\"/$HOME/50%\n"
                            "Terminal=false\n"
                            "Categories=AudioVideo;Video;\n"));
  }

  void createDesktopShortcutWritesBothEntries() {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    // The config folder is moved as well, because a user-dirs.dirs file there can name another
    // desktop folder, such as Escritorio. With an empty one the desktop is the Desktop folder
    // under HOME.
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/share").toUtf8());
    // The service is first asked for after the variables are set, so that whatever it reads from
    // them already points into the temporary home.
    VersionService& vs = VersionService::instance();
    QVERIFY(test::runTask(vs.createDesktopShortcut()));
    QVERIFY(vs.lastError().isEmpty());
    // The entry must name the resolved program file, so a start through a symbolic link still
    // gives the real path, and the working folder is the one that holds it.
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString expected = shortcutDesktopEntry(exe, QFileInfo(exe).absolutePath());
    for (const QString& path : {home.path() + "/Desktop/zebnimo.desktop",
                                home.path() + "/share/applications/zebnimo.desktop"}) {
      QCOMPARE(QString::fromUtf8(readAll(path)), expected);
      // Some desktops refuse to start an entry from the desktop folder unless it is executable.
      QVERIFY(QFileInfo(path).isExecutable());
    }
  }
};

QTEST_GUILESS_MAIN(TstUpdaterTexts)
#include "tst_updater_texts.moc"
