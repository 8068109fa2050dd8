#include "core/storage/key_value_store.h"

#include "core/json/json.h"
#include "core/errors.h"
#include "core/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>

namespace zeb {

namespace {

// Writes bytes atomically; the error text, or an empty text on success.
QString writeAtomically(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  if (file.write(bytes) != bytes.size()) return file.errorString();
  if (!file.commit()) return file.errorString();
  return {};
}

}  // namespace

KeyValueStore& KeyValueStore::instance() {
  static KeyValueStore* store = new KeyValueStore();
  return *store;
}

QString KeyValueStore::defaultFilePath() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/Vorlanex/ZEB Nimo/store.json");
}

void KeyValueStore::setFilePath(const QString& path) { path_ = path; }

QString KeyValueStore::filePath() const { return path_.isEmpty() ? defaultFilePath() : path_; }

QCoro::Task<void> KeyValueStore::open() {
  if (!open_) {
    load();
    open_ = true;
  }
  co_return;
}

void KeyValueStore::load() {
  values_.clear();
  const QString path = filePath();
  QFile file(path);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    logLine("LocalStorage", QStringLiteral("no se pudo leer %1: %2").arg(path, file.errorString()));
    return;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  const auto doc = json::parse(bytes);
  if (!doc || doc->typeId() != QMetaType::QVariantMap) {
    // Keep the unreadable file for the user; start empty.
    QString aside = path + QStringLiteral(".corrupt-") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; QFile::exists(aside); ++n) aside += QStringLiteral("-%1").arg(n);
    QFile::rename(path, aside);
    logLine("LocalStorage",
            QStringLiteral("archivo ilegible, guardado como %1; se empieza vacío").arg(aside));
    return;
  }
  const QVariantMap all = doc->toMap();
  for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
    if (!it.key().startsWith(kPrefix)) continue;
    QVariant v = *it;
    if (v.typeId() == QMetaType::QVariantList) {
      QStringList list;
      bool texts = true;
      for (const QVariant& e : v.toList()) {
        if (e.typeId() != QMetaType::QString) {
          texts = false;
          break;
        }
        list << e.toString();
      }
      if (!texts) continue;
      v = list;
    }
    switch (v.typeId()) {
      case QMetaType::QString:
      case QMetaType::Bool:
      case QMetaType::LongLong:
      case QMetaType::Double:
      case QMetaType::QStringList:
        values_.insert(it.key().mid(kPrefix.size()), v);
        break;
      default:
        break;  // not a value this store writes
    }
  }
}

void KeyValueStore::requireOpen() const {
  if (!open_) throw StateError(QStringLiteral("LocalStorage no inicializado"));
}

std::optional<QVariant> KeyValueStore::value(const QString& key) const {
  auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  return *it;
}

bool KeyValueStore::contains(const QString& key) const { return values_.contains(key); }

QStringList KeyValueStore::keys() const { return values_.keys(); }

std::optional<QString> KeyValueStore::getString(const QString& key) const {
  auto v = value(key);
  if (!v || v->typeId() != QMetaType::QString) return std::nullopt;
  return v->toString();
}

std::optional<bool> KeyValueStore::getBool(const QString& key) const {
  auto v = value(key);
  if (!v || v->typeId() != QMetaType::Bool) return std::nullopt;
  return v->toBool();
}

std::optional<qint64> KeyValueStore::getInt(const QString& key) const {
  auto v = value(key);
  if (!v || v->typeId() != QMetaType::LongLong) return std::nullopt;
  return v->toLongLong();
}

std::optional<double> KeyValueStore::getDouble(const QString& key) const {
  auto v = value(key);
  if (!v || v->typeId() != QMetaType::Double) return std::nullopt;
  return v->toDouble();
}

std::optional<QStringList> KeyValueStore::getStringList(const QString& key) const {
  auto v = value(key);
  if (!v || v->typeId() != QMetaType::QStringList) return std::nullopt;
  return v->toStringList();
}

QCoro::Task<void> KeyValueStore::setString(const QString& key, const QString& value) {
  return put(key, value);
}
QCoro::Task<void> KeyValueStore::setBool(const QString& key, bool value) { return put(key, value); }
QCoro::Task<void> KeyValueStore::setInt(const QString& key, qint64 value) {
  return put(key, QVariant::fromValue<qint64>(value));
}
QCoro::Task<void> KeyValueStore::setDouble(const QString& key, double value) {
  return put(key, value);
}
QCoro::Task<void> KeyValueStore::setStringList(const QString& key, const QStringList& value) {
  return put(key, value);
}

QCoro::Task<void> KeyValueStore::put(const QString& key, QVariant value) {
  requireOpen();
  values_.insert(key, std::move(value));
  const quint64 gen = ++written_;
  schedule();
  co_await waitPersisted(gen);
}

QCoro::Task<void> KeyValueStore::remove(const QString& key) {
  requireOpen();
  values_.remove(key);
  const quint64 gen = ++written_;
  schedule();
  co_await waitPersisted(gen);
}

QCoro::Task<void> KeyValueStore::removeWithPrefix(const QString& prefix) {
  requireOpen();
  for (auto it = values_.begin(); it != values_.end();) {
    if (it.key().startsWith(prefix))
      it = values_.erase(it);
    else
      ++it;
  }
  const quint64 gen = ++written_;
  schedule();
  co_await waitPersisted(gen);
}

QCoro::Task<void> KeyValueStore::waitPersisted(quint64 generation) {
  while (persisted_ < generation && failedUpTo_ < generation)
    co_await qCoro(this, &KeyValueStore::persisted);
  if (persisted_ < generation)
    throw Error(QStringLiteral("no se pudo guardar el almacén: %1").arg(lastError_));
}

void KeyValueStore::schedule() {
  if (scheduled_ || flushing_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this]() {
    scheduled_ = false;
    flush();
  });
}

QByteArray KeyValueStore::serialize() const {
  QVariantMap prefixed;
  for (auto it = values_.constBegin(); it != values_.constEnd(); ++it)
    prefixed.insert(kPrefix + it.key(), *it);
  return json::write(prefixed);
}

QCoro::Task<void> KeyValueStore::flush() {
  if (flushing_) co_return;
  flushing_ = true;
  const quint64 epoch = epoch_;
  while (persisted_ < written_ && failedUpTo_ < written_) {
    const quint64 gen = written_;
    const QByteArray bytes = serialize();
    const QString path = filePath();
    // Bound to a local first: g++ 12 destroys lambda temporaries inside a
    // co_await expression twice.
    QFuture<QString> written = QtConcurrent::run(writeAtomically, path, bytes);
    co_await written;
    if (epoch != epoch_) co_return;
    const QString error = written.result();
    if (error.isEmpty()) {
      persisted_ = gen;
    } else {
      lastError_ = error;
      failedUpTo_ = gen;
      logLine("LocalStorage", QStringLiteral("error al guardar: %1").arg(error));
    }
    emit persisted(gen);
  }
  flushing_ = false;
}

void KeyValueStore::flushNow() {
  if (!open_ || persisted_ >= written_) return;
  const quint64 gen = written_;
  const QString error = writeAtomically(filePath(), serialize());
  if (error.isEmpty()) persisted_ = gen;
  else {
    lastError_ = error;
    failedUpTo_ = gen;
  }
  emit persisted(gen);
}

void KeyValueStore::resetForTesting() {
  flushNow();
  values_.clear();
  open_ = false;
  written_ = persisted_ = failedUpTo_ = 0;
  flushing_ = false;
  ++epoch_;
}

}  // namespace zeb
