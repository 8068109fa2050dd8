/*
 * Exchanges single lines of compact JSON with the program over a local socket, blocking the caller
 * until the reply or a time-out. The lookups go through ask, so a failed exchange reaches them as
 * an empty object and they return an empty list.
 */
#include "support/program_probe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace zeb::test {

QJsonObject ProgramProbe::ask(const QJsonObject& question) {
  if (socket_.state() != QLocalSocket::ConnectedState) {
    // Reached on the first question and after a lost connection; abort drops any half-open state
    // before connecting again.
    socket_.abort();
    socket_.connectToServer(path_);
    if (!socket_.waitForConnected(2000)) return {};
  }
  socket_.write(QJsonDocument(question).toJson(QJsonDocument::Compact) + '\n');
  if (!socket_.waitForBytesWritten(5000)) return {};
  // A reply can arrive in pieces, so this waits for a whole line; the 20 s limit starts anew with
  // each piece.
  while (!socket_.canReadLine())
    if (!socket_.waitForReadyRead(20000)) return {};
  return QJsonDocument::fromJson(socket_.readLine()).object();
}

QList<ShownItem> ProgramProbe::find(const QString& name, bool prefix) {
  QList<ShownItem> out;
  const QJsonArray items =
      ask({{"op", "find"}, {"name", name}, {"prefix", prefix}})["items"].toArray();
  for (const QJsonValue& v : items) {
    const QJsonObject o = v.toObject();
    out << ShownItem{
        o["name"].toString(),
        QRectF(o["x"].toDouble(), o["y"].toDouble(), o["w"].toDouble(), o["h"].toDouble()),
        o["opacity"].toDouble(1)};
  }
  return out;
}

QStringList ProgramProbe::at(QPointF point) {
  QStringList out;
  for (const QJsonValue& v :
       ask({{"op", "at"}, {"x", point.x()}, {"y", point.y()}})["names"].toArray())
    out << v.toString();
  return out;
}

bool xdo(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitCode() == 0;
}

}  // namespace zeb::test
