// Requests to switch the launcher's tab from anywhere in the module: shared
// dialogs and overlays ask, the launcher (a layer above them) answers.
#pragma once

#include <QObject>

#include <optional>

namespace zeb {

// An optional tab index that announces every change of its value.
class TabRequest : public QObject {
  Q_OBJECT
 public:
  std::optional<int> value() const { return value_; }
  void set(std::optional<int> v) {
    value_ = v;
    emit changed();
  }
 signals:
  void changed();

 private:
  std::optional<int> value_;
};

class LauncherNav {
 public:
  // The launcher takes a request and empties the value again, so the same
  // index can be asked for twice in a row.
  static TabRequest& goToTab() {
    static TabRequest request;
    return request;
  }
};

}  // namespace zeb
