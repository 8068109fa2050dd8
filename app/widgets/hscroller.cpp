/*
 * Computes an arrow press's target offset, clamped so that a negative extent yields 0.
 */
#include "widgets/hscroller.h"

#include <QtGlobal>

namespace zeb {

double HScrollerNudge::target(double offset, int direction, double itemWidth, double maxExtent) {
  const double t = offset + direction * itemWidth * kItemsPerStep;
  return qBound(0.0, t, qMax(0.0, maxExtent));
}

}  // namespace zeb
