// What the downloads need from the system: the Documents folder, the free
// space of a volume, showing a folder in the file manager, and where an
// ffmpeg may live besides the search path.
#pragma once

#include "core/test_hooks.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace zeb::platform {

// The user's Documents folder; empty when the system names none.
QString documentsFolder();
#if ZEB_HOOKS
// Tests point it elsewhere; an empty text restores the system's.
void setDocumentsFolderForTesting(const QString& folder);
#endif

// Free bytes of the volume that holds `path`; nothing when unknown.
std::optional<qint64> freeBytes(const QString& path);

// The argument list that shows `folder` in the file manager (xdg-open takes
// no file to select, so the folder is opened).
QStringList openFolderArguments(const QString& folder);
// Runs it; false when the opener could not be started or failed.
QCoro::Task<bool> openFolder(QString folder);

// Asks the file manager to show `file` selected in its folder
// (org.freedesktop.FileManager1.ShowItems on the session bus); false when
// there is no bus, no file manager answers, or it fails.
QCoro::Task<bool> showItem(QString file);

// ffmpeg commands to try, in order: the bare name (found on the search
// path) first, then fixed install folders.
QStringList ffmpegCandidates();
#if ZEB_HOOKS
// Tests replace the list; an empty list restores the system's.
void setFfmpegCandidatesForTesting(const QStringList& candidates);
#endif

}  // namespace zeb::platform
