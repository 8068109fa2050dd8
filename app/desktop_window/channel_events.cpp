/*
 * Keeps one relay object per plugin channel, created on first request, which answers each incoming
 * call and passes it on as a Qt signal.
 */
#include "desktop_window/channel_events.h"

#include "nimo/messenger.h"

#include <QHash>
#include <QPointer>

namespace zeb {

ChannelEvents& ChannelEvents::of(const QString& channel) {
  static QHash<QString, ChannelEvents*> all;
  ChannelEvents*& e = all[channel];
  if (!e) e = new ChannelEvents(channel);
  return *e;
}

ChannelEvents::ChannelEvents(const QString& channel) {
  QPointer<ChannelEvents> self(this);
  nimo::Messenger::instance().setHandler(
      eventChannel(channel),
      [self](const nimo::MethodCall& call, std::shared_ptr<nimo::MethodResult> result) {
        // Answered first, so the plugin's reply does not wait for the listeners.
        result->success();
        if (self) emit self->eventReceived(call.method, call.arguments);
      });
}

}  // namespace zeb
