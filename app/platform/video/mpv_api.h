// The libmpv functions the video layer calls, resolved from the library that
// MpvLibrary loaded. libmpv is never linked: its headers give the types only.
#pragma once

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

namespace zeb {

struct MpvApi {
  decltype(&::mpv_create) create = nullptr;
  decltype(&::mpv_initialize) initialize = nullptr;
  decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
  decltype(&::mpv_set_option_string) set_option_string = nullptr;
  decltype(&::mpv_set_property_async) set_property_async = nullptr;
  decltype(&::mpv_get_property) get_property = nullptr;
  decltype(&::mpv_command_node_async) command_node_async = nullptr;
  decltype(&::mpv_command) command = nullptr;
  decltype(&::mpv_observe_property) observe_property = nullptr;
  decltype(&::mpv_request_log_messages) request_log_messages = nullptr;
  decltype(&::mpv_wait_event) wait_event = nullptr;
  decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
  decltype(&::mpv_error_string) error_string = nullptr;
  decltype(&::mpv_free) free = nullptr;
  decltype(&::mpv_free_node_contents) free_node_contents = nullptr;
  decltype(&::mpv_render_context_create) render_context_create = nullptr;
  decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
  decltype(&::mpv_render_context_update) render_context_update = nullptr;
  decltype(&::mpv_render_context_render) render_context_render = nullptr;
  decltype(&::mpv_render_context_report_swap) render_context_report_swap = nullptr;
  decltype(&::mpv_render_context_free) render_context_free = nullptr;

  // Loads libmpv when needed and resolves every function once; throws Error
  // when the library or one of its functions is missing.
  static const MpvApi& get();
};

}  // namespace zeb
