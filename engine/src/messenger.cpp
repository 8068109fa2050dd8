/*
 * Carries a call to the handler set for its channel and brings one answer back. Messenger::send
 * queues the lookup on the event loop; the handler gets a shared MethodResult it may keep, and the
 * first answer given to that is queued in turn to the caller's callback. So neither the handler
 * nor the callback runs inside send.
 */
#include "nimo/messenger.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace nimo {

MethodResult::MethodResult(std::function<void(ChannelReply)> done) : done_(std::move(done)) {}

MethodResult::~MethodResult() {
  // A handler that drops its result unanswered ends here when the last holder lets go, so the
  // caller still hears back.
  if (done_) finish({false, {}, kNotImplemented, QStringLiteral("no answer")});
}

void MethodResult::success(const QVariant& value) { finish({true, value, {}, {}}); }

void MethodResult::error(const QString& code, const QString& message) {
  finish({false, {}, code, message});
}

void MethodResult::notImplemented() {
  finish({false, {}, kNotImplemented, QStringLiteral("method not implemented")});
}

void MethodResult::finish(ChannelReply reply) {
  // The first answer empties done_, so a second one, or the destructor after it, does nothing.
  if (!done_) return;
  auto done = std::move(done_);
  done_ = nullptr;
  // Answers always arrive from the event loop.
  QMetaObject::invokeMethod(
      &Messenger::instance(), [done = std::move(done), reply = std::move(reply)]() { done(reply); },
      Qt::QueuedConnection);
}

Messenger& Messenger::instance() {
  // Never deleted, so code that runs while the process exits still finds it.
  static Messenger* messenger = new Messenger();
  return *messenger;
}

void Messenger::setHandler(const QString& channel, MethodHandler handler) {
  if (handler)
    handlers_.insert(channel, std::make_shared<MethodHandler>(std::move(handler)));
  else
    handlers_.remove(channel);
}

bool Messenger::hasHandler(const QString& channel) const { return handlers_.contains(channel); }

void Messenger::send(const QString& channel, const QString& method, const QVariant& arguments,
                     std::function<void(ChannelReply)> done) {
  QMetaObject::invokeMethod(
      this,
      [this, channel, method, arguments, done = std::move(done)]() mutable {
        auto result = std::make_shared<MethodResult>(
            done ? std::move(done) : std::function<void(ChannelReply)>([](ChannelReply) {}));
        // Looked up at delivery: a handler set after the send but before this runs still gets the
        // call.
        auto it = handlers_.constFind(channel);
        if (it == handlers_.constEnd()) {
          result->error(kMissingHandler,
                        QStringLiteral("No implementation found for method %1 on channel %2")
                            .arg(method, channel));
          return;
        }
        auto handler = *it;  // keeps the handler alive if it replaces itself
        (*handler)(MethodCall{method, arguments}, result);
      },
      Qt::QueuedConnection);
}

}  // namespace nimo
