// A stand-in page with a title, a detail line and a back button, for a
// screen that is not built yet.
#pragma once

#include "core/ui/screen_controller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zeb {

class PlaceholderPageController : public ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the screens that push it")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString detail READ detail CONSTANT)
 public:
  explicit PlaceholderPageController(QString title, QString detail = {}, QObject* parent = nullptr)
      : ScreenController(parent), title_(std::move(title)), detail_(std::move(detail)) {}
  QString title() const { return title_; }
  QString detail() const { return detail_; }

  // Pushes the page on the application's stack.
  static void push(const QString& title, const QString& detail = {});

 private:
  QString title_;
  QString detail_;
};

}  // namespace zeb
