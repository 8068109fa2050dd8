#include "platform/video/mpv_core.h"

#include "core/errors.h"
#include "core/log.h"

#include <QDeadlineTimer>
#include <QThreadPool>

#include <atomic>
#include <clocale>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zeb {

namespace {

std::atomic<int> g_alive{0};

QThreadPool& reaper() {
  // Static, so that the pool's destructor waits for the last destructions
  // at exit instead of leaving mpv threads running.
  static QThreadPool pool;
  static const bool configured = [] {
    pool.setMaxThreadCount(2);
    pool.setExpiryTimeout(2000);
    return true;
  }();
  Q_UNUSED(configured);
  return pool;
}

// Playback stops first, so that the teardown itself does not wait on a stream.
void stopAndWaitIdle(const MpvApi& api, mpv_handle* h) {
  const char* stop[] = {"stop", nullptr};
  if (api.command(h, stop) < 0) return;
  QDeadlineTimer deadline(5000);
  int idle = 0;
  api.get_property(h, "idle-active", MPV_FORMAT_FLAG, &idle);
  while (!idle && !deadline.hasExpired()) {
    mpv_event* ev = api.wait_event(h, 0.2);
    if (ev->event_id == MPV_EVENT_IDLE || ev->event_id == MPV_EVENT_SHUTDOWN) break;
    api.get_property(h, "idle-active", MPV_FORMAT_FLAG, &idle);
  }
}

// Runs on the reaper thread.
void teardown(const MpvApi& api, mpv_handle* h) {
  stopAndWaitIdle(api, h);
  api.terminate_destroy(h);
#ifdef __GLIBC__
  // The demuxer cache and the decoders' threads free their memory into
  // glibc's arenas, which keep it: once no core is left, give it back.
  if (g_alive.load() == 1) malloc_trim(0);
#endif
  --g_alive;
}

}  // namespace

std::shared_ptr<MpvCore> MpvCore::create(const Options& options,
                                         const QList<QByteArray>& required) {
  const MpvApi& api = MpvApi::get();
  // libmpv refuses to run with a locale that writes decimal commas. Set it
  // once: setlocale races with other threads of earlier cores.
  static const bool numericC = [] {
    const char* now = std::setlocale(LC_NUMERIC, nullptr);
    if (!now || qstrcmp(now, "C") != 0) std::setlocale(LC_NUMERIC, "C");
    return true;
  }();
  Q_UNUSED(numericC);
  mpv_handle* handle = api.create();
  if (!handle) throw Error(QStringLiteral("No se pudo crear el reproductor de vídeo"));
  for (const auto& [name, value] : options) {
    const int rc = api.set_option_string(handle, name.constData(), value.constData());
    if (rc >= 0) continue;
    const QString reason = QString::fromUtf8(api.error_string(rc));
    if (required.contains(name)) {
      api.terminate_destroy(handle);
      throw Error(
          QStringLiteral("Opción de vídeo rechazada %1: %2").arg(QString::fromUtf8(name), reason));
    }
    logWarning("Video",
               QStringLiteral("option %1 ignored: %2").arg(QString::fromUtf8(name), reason));
  }
  const int rc = api.initialize(handle);
  if (rc < 0) {
    api.terminate_destroy(handle);
    throw Error(QStringLiteral("No se pudo iniciar el reproductor de vídeo: %1")
                    .arg(QString::fromUtf8(api.error_string(rc))));
  }
  ++g_alive;
  return std::shared_ptr<MpvCore>(new MpvCore(&api, handle), [](MpvCore* core) {
    const MpvApi* api = &core->api();
    mpv_handle* h = core->handle();
    delete core;
    reaper().start([api, h] { teardown(*api, h); });
  });
}

int MpvCore::alive() { return g_alive.load(); }

void MpvCore::waitForDestroyed() { reaper().waitForDone(); }

}  // namespace zeb
