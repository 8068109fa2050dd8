/*
 * Builds the table of libmpv functions that the video layer calls through. The first successful
 * call loads the library, looks up each symbol by name and publishes the full table; later calls
 * return that same object. A failure throws and marks nothing as ready, so the next call tries
 * again.
 */
#include <QStringList>
#include "platform/video/mpv_api.h"

#include "core/errors.h"
#include "platform/video/mpv_library.h"

#include <QStringList>

#include <mutex>

namespace zeb {

namespace {

// A missing name is collected instead of failing at once, so that one error can list them all.
template <typename F>
void resolve(F& fn, const char* name, QStringList& missing) {
  fn = reinterpret_cast<F>(MpvLibrary::symbol(name));
  if (!fn) missing << QString::fromLatin1(name);
}

}  // namespace

const MpvApi& MpvApi::get() {
  static MpvApi api;
  static bool ready = false;
  static std::mutex mutex;
  // Held across the load as well: a second thread waits here for the first one's table.
  std::lock_guard lock(mutex);
  if (ready) return api;
  MpvLibrary::ensureLoaded();
  // Filled apart from the static table, so that a failed attempt leaves no half-filled one behind.
  MpvApi a;
  QStringList missing;
  resolve(a.create, "mpv_create", missing);
  resolve(a.initialize, "mpv_initialize", missing);
  resolve(a.terminate_destroy, "mpv_terminate_destroy", missing);
  resolve(a.set_option_string, "mpv_set_option_string", missing);
  resolve(a.set_property_async, "mpv_set_property_async", missing);
  resolve(a.get_property, "mpv_get_property", missing);
  resolve(a.command_node_async, "mpv_command_node_async", missing);
  resolve(a.command, "mpv_command", missing);
  resolve(a.observe_property, "mpv_observe_property", missing);
  resolve(a.request_log_messages, "mpv_request_log_messages", missing);
  resolve(a.wait_event, "mpv_wait_event", missing);
  resolve(a.set_wakeup_callback, "mpv_set_wakeup_callback", missing);
  resolve(a.error_string, "mpv_error_string", missing);
  resolve(a.free, "mpv_free", missing);
  resolve(a.free_node_contents, "mpv_free_node_contents", missing);
  resolve(a.render_context_create, "mpv_render_context_create", missing);
  resolve(a.render_context_set_update_callback, "mpv_render_context_set_update_callback", missing);
  resolve(a.render_context_update, "mpv_render_context_update", missing);
  resolve(a.render_context_render, "mpv_render_context_render", missing);
  resolve(a.render_context_report_swap, "mpv_render_context_report_swap", missing);
  resolve(a.render_context_free, "mpv_render_context_free", missing);
  if (!missing.isEmpty())
    throw Error(
        QStringLiteral("libmpv incompleta: faltan %1").arg(missing.join(QStringLiteral(", "))));
  api = a;
  ready = true;
  return api;
}

}  // namespace zeb
