// Events a plugin sends back to the module: the plugin calls
// Messenger::send("<channel>/events", event, args); this object is that
// channel's one handler and hands every event to all its listeners.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace zeb {

class ChannelEvents : public QObject {
  Q_OBJECT
 public:
  // The events of plugin channel `channel` ("window_manager", "tray").
  static ChannelEvents& of(const QString& channel);
  static QString eventChannel(const QString& channel) {
    return channel + QStringLiteral("/events");
  }

 signals:
  void eventReceived(const QString& name, const QVariant& arguments);

 private:
  explicit ChannelEvents(const QString& channel);
};

}  // namespace zeb
