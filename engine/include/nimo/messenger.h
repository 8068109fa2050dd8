// Named platform channels between the application module and the native
// plugins. A call names a channel and a method and carries QVariant
// arguments; it answers a result or an error. Calls are delivered from the
// event loop, never inside the caller's own stack, so a handler registered
// before the loop next runs still receives a call made earlier.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace nimo {

struct MethodCall {
  QString method;
  QVariant arguments;
};

// Error codes every caller may see.
inline constexpr const char* kMissingHandler = "missing-handler";
inline constexpr const char* kNotImplemented = "not-implemented";

struct ChannelReply {
  bool ok = false;
  QVariant value;     // the result when ok
  QString errorCode;  // kMissingHandler, kNotImplemented or the handler's own
  QString errorMessage;
};

// Handed to a handler; answer exactly once, now or later. Dropping it
// without an answer answers "not-implemented".
class MethodResult {
 public:
  explicit MethodResult(std::function<void(ChannelReply)> done);
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void success(const QVariant& value = {});
  void error(const QString& code, const QString& message = {});
  void notImplemented();

 private:
  void finish(ChannelReply reply);
  std::function<void(ChannelReply)> done_;
};

using MethodHandler = std::function<void(const MethodCall&, std::shared_ptr<MethodResult>)>;

class __attribute__((visibility("default"))) Messenger : public QObject {
  Q_OBJECT
 public:
  static Messenger& instance();

  // Replaces any earlier handler of the channel; an empty handler removes it.
  void setHandler(const QString& channel, MethodHandler handler);
  bool hasHandler(const QString& channel) const;

  // Delivers the call from the event loop; `done` receives the reply there too.
  void send(const QString& channel, const QString& method, const QVariant& arguments,
            std::function<void(ChannelReply)> done = {});

 private:
  Messenger() = default;
  QHash<QString, std::shared_ptr<MethodHandler>> handlers_;
};

}  // namespace nimo
