// The real program's test probe (ZEB_TEST_PROBE, main/test_probe.h): what the
// window shows, asked over a local socket, and real input from xdotool.
#pragma once

#include <QJsonObject>
#include <QLocalSocket>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace zeb::test {

// An item as the window shows it: its visible part and its opacity.
struct ShownItem {
  QString name;
  QRectF rect;
  double opacity = 1;
};

class ProgramProbe {
 public:
  // The socket the program is told to listen on (ZEB_TEST_PROBE).
  explicit ProgramProbe(QString path) : path_(std::move(path)) {}
  const QString& path() const { return path_; }

  // One question, one answer; an empty object when the program does not
  // answer (it has not started listening, or it has gone).
  QJsonObject ask(const QJsonObject& question);
  // The shown items of that objectName (or starting so), in drawing order.
  QList<ShownItem> find(const QString& name, bool prefix = false);
  // The names of the shown items under a point, the topmost last.
  QStringList at(QPointF point);

 private:
  QString path_;
  QLocalSocket socket_;
};

// xdotool with these arguments; true when it ran and succeeded.
bool xdo(const QStringList& args);

}  // namespace zeb::test
