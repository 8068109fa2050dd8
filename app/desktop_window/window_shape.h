// The window shape the players have asked of the window manager, for the
// frame around the pages: in picture-in-picture the title bar gives the
// small window's whole height to the picture.
#pragma once

#include <QObject>

namespace zeb {

class WindowShape : public QObject {
  Q_OBJECT
 public:
  static WindowShape& instance();

  bool pip() const { return pip_; }
  void setPip(bool on);

 signals:
  void pipChanged(bool on);

 private:
  WindowShape() = default;
  bool pip_ = false;
};

}  // namespace zeb
