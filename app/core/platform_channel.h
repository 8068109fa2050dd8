// A named platform channel as the module uses it: `co_await invoke(...)`
// gives the result or throws ChannelError (a call nobody handles fails with
// the code "missing-handler"); `co_await call(...)` gives the result or the
// error without throwing.
#pragma once

#include "core/errors.h"

#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <optional>

namespace zeb {

class ChannelError : public Error {
 public:
  ChannelError(QString code, const QString& message)
      : Error(QStringLiteral("PlatformException(%1, %2)").arg(code, message)),
        code_(std::move(code)) {}
  const QString& code() const { return code_; }

 private:
  QString code_;
};

// What a call answered: its value, or the error it failed with.
struct ChannelOutcome {
  QVariant value;
  std::optional<ChannelError> error;
};

class PlatformChannel {
 public:
  explicit PlatformChannel(QString name) : name_(std::move(name)) {}
  const QString& name() const { return name_; }

  QCoro::Task<QVariant> invoke(const QString& method, const QVariant& arguments = {}) const;
  // For calls that fail as a matter of course (channels this host has no
  // handler for, each start): no exception is thrown and unwound for them.
  QCoro::Task<ChannelOutcome> call(const QString& method, const QVariant& arguments = {}) const;

 private:
  QString name_;
};

}  // namespace zeb
