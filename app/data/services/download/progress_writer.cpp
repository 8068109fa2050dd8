#include "data/services/download/progress_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace zeb::dl {

namespace {

// Every count takes this many characters, blank-padded on the left, so the
// record keeps its length whatever the counts are.
constexpr int kWidth = 19;
constexpr int kHead = 9;  // {"have":[

}  // namespace

QList<qint64> ProgressFile::read(const QString& path, int parts) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QJsonArray have =
      QJsonDocument::fromJson(f.read(64 * 1024)).object().value(QStringLiteral("have")).toArray();
  if (have.size() != parts) return {};
  QList<qint64> out;
  for (const QJsonValue& v : have) out << qint64(v.toDouble());
  return out;
}

bool ProgressFile::open(const QString& path, const QList<qint64>& have) {
  text_ = "{\"have\":[";
  for (int i = 0; i < have.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%*lld", kWidth, static_cast<long long>(have[i]));
    text_ += number;
    text_ += i + 1 < have.size() ? "," : "";
  }
  text_ += "]}\n";
  file_.setFileName(path);
  // Unbuffered: each save reaches the system before the next piece is read.
  if (!file_.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) return false;
  if (file_.size() > text_.size() && !file_.resize(text_.size())) return false;
  return file_.write(text_) == text_.size();
}

void ProgressFile::save(int i, qint64 n) {
  if (!file_.isOpen()) return;
  char number[32];
  std::snprintf(number, sizeof number, "%*lld", kWidth, static_cast<long long>(n));
  text_.replace(kHead + i * (kWidth + 1), kWidth, QByteArrayView(number, kWidth));
  // A failed save leaves an older count, which the data file holds too.
  if (file_.seek(0)) file_.write(text_);
}

}  // namespace zeb::dl
