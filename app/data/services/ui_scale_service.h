// The text scale of every screen, 0.8 to 1.4, kept as the typed double
// "ui_scale".
#pragma once

#include "core/async/detach.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace zeb {

class UiScaleService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
  Q_PROPERTY(double scale READ scale NOTIFY changed)
 public:
  static UiScaleService& instance();
  static double clampScale(double s);

  double scale() const { return scale_; }
  QCoro::Task<void> load();
  QCoro::Task<void> setScale(double scale);
  Q_INVOKABLE void requestScale(double scale) { detach(setScale(scale), "UiScale"); }

 signals:
  void changed();

 private:
  UiScaleService() = default;
  double scale_ = 1.0;
};

}  // namespace zeb
