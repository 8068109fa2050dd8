// A fake handler on a named platform channel: records every call and
// answers from a table (method -> result), or with an error.
#pragma once

#include "nimo/messenger.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace zeb::test {

class FakeChannel {
 public:
  explicit FakeChannel(QString name);
  ~FakeChannel();

  // Answers `method` with `result`; methods without an answer succeed with null.
  void answer(const QString& method, const QVariant& result) { answers_.insert(method, result); }
  // Answers `method` with an error of `code`.
  void fail(const QString& method, const QString& code) { failures_.insert(method, code); }

  const QList<QPair<QString, QVariant>>& calls() const { return calls_; }
  QStringList methods() const;

 private:
  QString name_;
  QHash<QString, QVariant> answers_;
  QHash<QString, QString> failures_;
  QList<QPair<QString, QVariant>> calls_;
};

}  // namespace zeb::test
