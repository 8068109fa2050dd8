/*
 * Holds one shared flag and signals only when its value really changes.
 */
#include "desktop_window/window_shape.h"

namespace zeb {

WindowShape& WindowShape::instance() {
  static WindowShape shape;
  return shape;
}

void WindowShape::setPip(bool on) {
  if (on == pip_) return;
  pip_ = on;
  emit pipChanged(on);
}

}  // namespace zeb
