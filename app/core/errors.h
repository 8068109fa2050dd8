// Error kinds of the module.
#pragma once

#include <QString>

#include <stdexcept>

namespace zeb {

// An error whose text carries a QString faithfully.
class Error : public std::runtime_error {
 public:
  explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// A call made in a state that does not allow it.
class StateError : public Error {
  using Error::Error;
};

// A failure the user must see: a Spanish sentence the screen shows.
class UserError : public Error {
  using Error::Error;
};

}  // namespace zeb
