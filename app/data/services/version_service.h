// The update service. Here: the marker an applied update leaves for the next
// start.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace zeb {

class VersionService : public QObject {
  Q_OBJECT
 public:
  static VersionService& instance();

  QString lastError() const { return lastError_; }

  // Records that an update labelled `label` ("version · patch") was handed over.
  void markUpdatePending(const QString& label);
  // The label of an update handed over since the last start ("" when none was
  // recorded), or nothing when none is pending; clears the marker.
  std::optional<QString> consumeUpdateSuccessMessage();

 private:
  VersionService() = default;
  QString lastError_;
};

}  // namespace zeb
