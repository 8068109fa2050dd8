// The arrow step of the horizontal scroller.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class HScrollerNudge : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  using QObject::QObject;
  static constexpr double kItemsPerStep = 2.5;
  static constexpr int kDurationMs = 280;

  // Where one press moves the row: two and a half items in `direction`
  // (-1 or +1) from `offset`, kept inside 0 .. `maxExtent`.
  Q_INVOKABLE static double target(double offset, int direction, double itemWidth,
                                   double maxExtent);
};

}  // namespace zeb
