/*
 * Opens a simple titled page by pushing its QML on the application's navigator, with a new
 * controller for each call.
 */
#include "ui/shared/placeholder_page.h"

#include "core/navigation/app_navigator.h"

#include <QUrl>

namespace zeb {

void PlaceholderPageController::push(const QString& title, const QString& detail) {
  AppNavigator::instance().push(
      QUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/ui/shared/PlaceholderPage.qml")),
      new PlaceholderPageController(title, detail));
}

}  // namespace zeb
