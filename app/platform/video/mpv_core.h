// One libmpv core shared by its engine (UI thread) and the renderer of a
// surface (render thread). The core is destroyed when the last of them lets
// go, on a worker thread, because mpv_terminate_destroy waits for the core to
// close its streams.
#pragma once

#include "platform/video/mpv_api.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>

namespace zeb {

class MpvCore {
 public:
  using Options = QList<QPair<QByteArray, QByteArray>>;
  // Creates a core with the options set before mpv_initialize. An option in
  // `required` that libmpv refuses fails the creation; the others are logged.
  static std::shared_ptr<MpvCore> create(const Options& options, const QList<QByteArray>& required);

  mpv_handle* handle() const { return m_handle; }
  const MpvApi& api() const { return *m_api; }

  // Cores created and not yet fully destroyed, for leak checks.
  static int alive();
  // Blocks until every pending core destruction is done (tests and exit).
  static void waitForDestroyed();

  MpvCore(const MpvCore&) = delete;
  MpvCore& operator=(const MpvCore&) = delete;

 private:
  MpvCore(const MpvApi* api, mpv_handle* handle) : m_api(api), m_handle(handle) {}
  const MpvApi* m_api;
  mpv_handle* m_handle;
};

}  // namespace zeb
