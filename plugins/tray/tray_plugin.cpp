// The notification-area icon with its menu, over QSystemTrayIcon, reached
// through the "tray" channel. Clicks go back on "tray/events": mouseDown,
// rightMouseDown, and menuItemClick with the entry's id. Where the desktop
// has no tray every call answers the error "unavailable".
#include "nimo_plugins.h"

#include "nimo/engine.h"
#include "nimo/messenger.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

const QString kChannel = QStringLiteral("tray");
const QString kEvents = QStringLiteral("tray/events");

// Sent without a callback, so a missing listener on the events channel goes unnoticed here.
void sendEvent(const QString& name, const QVariant& args = {}) {
  nimo::Messenger::instance().send(kEvents, name, args);
}

// The icon and the menu have no parent, so they live until a call deletes them. The QPointers turn
// null at that moment, which lets destroy come twice and lets a later setIcon build a new icon.
class Tray {
 public:
  explicit Tray(QString assets) : assets_(std::move(assets)) {}

  void handle(const nimo::MethodCall& call, const std::shared_ptr<nimo::MethodResult>& result) {
    const QVariantMap args = call.arguments.toMap();
    const QString& m = call.method;
    // This call and destroy come before the tray check, so they succeed on a desktop without a
    // tray as well.
    if (m == "isAvailable") {
      result->success(QSystemTrayIcon::isSystemTrayAvailable());
      return;
    }
    if (m == "destroy") {
      delete icon_;
      delete menu_;
      result->success();
      return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      result->error(QStringLiteral("unavailable"),
                    QStringLiteral("the desktop has no notification area"));
      return;
    }
    if (m == "setIcon") {
      // A path given outright wins; the asset is used only when there is none.
      QString path = args.value("iconPath").toString();
      if (path.isEmpty()) {
        QString asset = args.value("asset").toString();
        // Asset names may carry the folder that assets_ already ends in: with assets_
        // "data/assets", "assets/tray.png" becomes "data/assets/tray.png" rather than naming the
        // folder twice.
        if (asset.startsWith(QLatin1String("assets/"))) asset = asset.mid(7);
        path = QDir(assets_).filePath(asset);
      }
      const QIcon qicon(path);
      // QIcon reads its file on demand, so the file is looked for too. A failure returns before
      // ensureIcon and leaves the present icon as it was.
      if (!QFileInfo::exists(path) || qicon.isNull()) {
        result->error(QStringLiteral("no-icon"), QStringLiteral("cannot load ") + path);
        return;
      }
      ensureIcon()->setIcon(qicon);
      icon_->show();
      result->success();
    } else if (m == "setToolTip") {
      // This may create the icon but does not show it; only setIcon does.
      ensureIcon()->setToolTip(args.value("toolTip").toString());
      result->success();
    } else if (m == "setContextMenu") {
      setMenu(args.value("items").toList());
      result->success();
    } else if (m == "popUpContextMenu") {
      // Before the first setContextMenu, or after destroy, nothing opens and the call still
      // succeeds.
      if (menu_) menu_->popup(QCursor::pos());
      result->success();
    } else {
      result->notImplemented();
    }
  }

 private:
  QSystemTrayIcon* ensureIcon() {
    if (icon_) return icon_;
    icon_ = new QSystemTrayIcon();
    // The menu is opened by the module on rightMouseDown, not by Qt.
    QObject::connect(icon_, &QSystemTrayIcon::activated, [](QSystemTrayIcon::ActivationReason r) {
      // Other reasons, such as a double or middle click, send nothing.
      if (r == QSystemTrayIcon::Trigger)
        sendEvent(QStringLiteral("mouseDown"));
      else if (r == QSystemTrayIcon::Context)
        sendEvent(QStringLiteral("rightMouseDown"));
    });
    return icon_;
  }

  // Builds the whole menu anew. Deleting the old one takes its actions and their connections
  // along, so an old entry can no longer send its id.
  void setMenu(const QVariantList& items) {
    delete menu_;
    menu_ = new QMenu();
    for (const QVariant& v : items) {
      const QVariantMap item = v.toMap();
      if (item.value("type").toString() == QLatin1String("separator")) {
        menu_->addSeparator();
        continue;
      }
      QAction* action = menu_->addAction(item.value("label").toString());
      // Copied into the slot, since item is gone after this turn of the loop. An entry without an
      // id reports 0.
      const int id = item.value("id").toInt();
      QObject::connect(action, &QAction::triggered, [id]() {
        QVariantMap args;
        args.insert(QStringLiteral("id"), id);
        sendEvent(QStringLiteral("menuItemClick"), args);
      });
    }
  }

  QString assets_;
  QPointer<QSystemTrayIcon> icon_;
  QPointer<QMenu> menu_;
};

}  // namespace

extern "C" void TrayPluginRegisterWithRegistrar(NimoPluginRegistrarRef ref) {
  auto* registrar = reinterpret_cast<nimo::PluginRegistrar*>(ref);
  if (!registrar) return;
  // The handler's copy of this pointer keeps the Tray alive for as long as the handler stays set.
  auto tray =
      std::make_shared<Tray>(registrar->engine() ? registrar->engine()->assetsPath() : QString());
  registrar->messenger().setHandler(
      kChannel, [tray](const nimo::MethodCall& call, std::shared_ptr<nimo::MethodResult> r) {
        tray->handle(call, r);
      });
}
