#include "core/storage/key_value_store.h"

#include "core/json/json.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/storage/atomic_save.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>

namespace zeb {

namespace {

// A long text as the file has it, decoded when first read: a value of
// 50 MB that nothing reads at the start (the content cache) costs no
// decoding then, and goes back into the file as it came. It shares the
// buffer the file was read into.
struct FileText {
  QByteArray file;
  qsizetype from = 0;
  qsizetype size = 0;
  QByteArrayView json() const { return QByteArrayView(file).sliced(from, size); }
};

// Texts of at least this much JSON are read when asked for.
constexpr qsizetype kDecodeWhenReadBytes = 256 * 1024;

bool isFileText(const QVariant& v) { return v.metaType() == QMetaType::fromType<FileText>(); }

// The members the store did not read go back as they were.
QByteArray serialize(const QVariantMap& values, const QVariantMap& unread) {
  QVariantMap members = unread;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it)
    members.insert(KeyValueStore::kPrefix + it.key(), *it);
  QByteArray out("{");
  for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
    if (it != members.constBegin()) out.append(',');
    out.append(json::write(it.key()));
    out.append(':');
    out.append(isFileText(*it) ? it->value<FileText>().json() : json::write(*it));
  }
  out.append('}');
  return out;
}

}  // namespace

// Serialises a snapshot and writes it atomically; the error text, or an empty
// text on success. Only a generation newer than the file's may rename: a
// write overtaken by a newer one (the exit flush) throws its file away.
QString KeyValueStore::writeSnapshot(std::shared_ptr<RenameGate> gate, QString path,
                                     QVariantMap values, QVariantMap unread, quint64 generation) {
  const QByteArray bytes = serialize(values, unread);
  QDir().mkpath(QFileInfo(path).absolutePath());
  AtomicSave save(path);
  if (!save.write(bytes)) return save.error();
  QMutexLocker lock(&gate->mutex);
  if (generation <= gate->renamed) {
    save.cancel();  // removes the temporary file
    return {};
  }
  if (!save.commit()) return save.error();
  gate->renamed = generation;
  return {};
}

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
  QPointer<KeyValueStore> self(this);
  while (!open_) {
    // Read and parsed on a worker: a large file holds no frame of the window.
    // Every opener of the run awaits the one reading.
    if (!reading_.isValid()) reading_ = QtConcurrent::run(&KeyValueStore::read, filePath());
    const quint64 epoch = epoch_;
    QFuture<FileContents> reading = reading_;
    co_await reading;
    if (!self) co_return;
    if (epoch != epoch_ || open_) continue;  // reset meanwhile: read again
    FileContents contents = reading.result();
    reading_ = {};
    values_ = std::move(contents.values);
    unread_ = std::move(contents.unread);
    for (const QString& member : std::as_const(contents.unreadMembers))
      logLine("LocalStorage",
              QStringLiteral("%1: valor de un tipo que no se usa, se deja como está").arg(member));
    if (contents.unreadable) keepAside(filePath(), *contents.unreadable);
    open_ = true;
  }
}

KeyValueStore::FileContents KeyValueStore::read(const QString& path) {
  FileContents out;
  QFile file(path);
  if (!file.exists()) return out;
  // A file that cannot be read is never written over: it is kept aside.
  if (!file.open(QIODevice::ReadOnly)) {
    out.unreadable = file.errorString();
    return out;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    out.unreadable = file.errorString();
    return out;
  }
  file.close();
  auto members = json::parseObject(bytes, kDecodeWhenReadBytes);
  if (!members) {
    out.unreadable = QStringLiteral("no es un objeto JSON válido");
    return out;
  }
  for (json::Member& m : *members) {
    if (!m.text.isEmpty()) {
      const FileText text{bytes, m.text.data() - bytes.constData(), m.text.size()};
      if (m.key.startsWith(kPrefix)) {
        out.values.insert(m.key.mid(kPrefix.size()), QVariant::fromValue(text));
        out.unread.remove(m.key);
        continue;
      }
      m.value = QVariant::fromValue(text);
    } else if (readValue(out.values, m.key, m.value)) {
      out.unread.remove(m.key);
      continue;
    }
    // Kept for the file, never read: a later version, or a hand edit.
    if (m.key.startsWith(kPrefix)) out.values.remove(m.key.mid(kPrefix.size()));
    out.unread.insert(m.key, m.value);
    out.unreadMembers << m.key;
  }
  return out;
}

bool KeyValueStore::readValue(QVariantMap& values, const QString& member, QVariant v) {
  if (!member.startsWith(kPrefix)) return false;
  if (v.typeId() == QMetaType::QVariantList) {
    QStringList list;
    for (const QVariant& e : v.toList()) {
      if (e.typeId() != QMetaType::QString) return false;
      list << e.toString();
    }
    v = list;
  }
  switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QStringList:
      values.insert(member.mid(kPrefix.size()), v);
      return true;
    default:
      return false;  // not a value this store writes
  }
}

void KeyValueStore::keepAside(const QString& path, const QString& why) {
  QString aside = path + QStringLiteral(".corrupt-") +
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  for (int n = 1; QFile::exists(aside); ++n) aside += QStringLiteral("-%1").arg(n);
  if (!QFile::rename(path, aside)) {
    logError("LocalStorage", QStringLiteral("no se pudo leer %1 (%2) ni apartarlo").arg(path, why));
    addNotice(QStringLiteral("No se pudieron leer los datos guardados en %1: %2").arg(path, why));
    return;
  }
  logWarning(
      "LocalStorage",
      QStringLiteral("archivo ilegible (%1), guardado como %2; se empieza vacío").arg(why, aside));
  addNotice(QStringLiteral("No se pudieron leer los datos guardados (%1). El archivo se guardó "
                           "aparte como %2 y se empieza sin datos.")
                .arg(why, aside));
}

void KeyValueStore::addNotice(const QString& text) {
  notices_ << text;
  emit noticeAdded();
}

QStringList KeyValueStore::takeNotices() { return std::exchange(notices_, {}); }

void KeyValueStore::requireOpen() const {
  if (!open_) throw StateError(QStringLiteral("LocalStorage no inicializado"));
}

std::optional<QVariant> KeyValueStore::value(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  if (!isFileText(*it)) return *it;
  // Checked when the file was read: it decodes.
  const QVariant text = json::parse(it->value<FileText>().json()).value_or(QString());
  values_.insert(key, text);
  return text;
}

QCoro::Task<std::optional<QString>> KeyValueStore::readString(QString key) {
  QPointer<KeyValueStore> self(this);
  const auto it = values_.constFind(key);
  if (it != values_.constEnd() && isFileText(*it)) {
    const FileText text = it->value<FileText>();
    QFuture<QVariant> decoding =
        QtConcurrent::run([text] { return json::parse(text.json()).value_or(QString()); });
    const QVariant decoded = co_await decoding;
    if (!self) co_return std::nullopt;
    // A value written meanwhile, or a file read again, stands: the buffer the
    // text came from is the one still held only if neither happened.
    const auto now = values_.constFind(key);
    if (now != values_.constEnd() && isFileText(*now) &&
        now->value<FileText>().file.constData() == text.file.constData())
      values_.insert(key, decoded);
  }
  co_return getString(key);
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
  // The value it holds (every start writes some again): the file has it, or
  // the write on its way will; a failed write is tried again below.
  const auto held = values_.constFind(key);
  const bool newestFailed = persisted_ < written_ && failedUpTo_ >= written_;
  if (held != values_.constEnd() && held->typeId() == value.typeId() && *held == value &&
      !newestFailed) {
    co_await waitPersisted(written_);
    co_return;
  }
  unread_.remove(kPrefix + key);
  values_.insert(key, std::move(value));
  const quint64 gen = ++written_;
  schedule();
  co_await waitPersisted(gen);
}

QCoro::Task<void> KeyValueStore::remove(const QString& key) {
  requireOpen();
  unread_.remove(kPrefix + key);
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
  for (auto it = unread_.begin(); it != unread_.end();) {
    if (it.key().startsWith(kPrefix + prefix))
      it = unread_.erase(it);
    else
      ++it;
  }
  const quint64 gen = ++written_;
  schedule();
  co_await waitPersisted(gen);
}

struct KeyValueStore::PersistAwaiter {
  KeyValueStore* store;
  quint64 generation;
  bool await_ready() const noexcept { return store->settled(generation); }
  void await_suspend(std::coroutine_handle<> h) { store->waiters_.push_back({generation, h}); }
  void await_resume() const noexcept {}
};

QCoro::Task<void> KeyValueStore::waitPersisted(quint64 generation) {
  co_await PersistAwaiter{this, generation};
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

QCoro::Task<void> KeyValueStore::flush() {
  if (flushing_) co_return;
  flushing_ = true;
  const quint64 epoch = epoch_;
  while (persisted_ < written_ && failedUpTo_ < written_) {
    const quint64 gen = written_;
    // The map is implicitly shared: the snapshot is free, and the worker
    // serialises it while the UI thread goes on.
    QFuture<QString> written =
        QtConcurrent::run(&KeyValueStore::writeSnapshot, gate_, filePath(), values_, unread_, gen);
    co_await written;
    if (epoch != epoch_) co_return;
    settle(gen, written.result());
  }
  flushing_ = false;
}

void KeyValueStore::settle(quint64 generation, const QString& error) {
  if (error.isEmpty()) {
    persisted_ = qMax(persisted_, generation);
  } else if (generation > persisted_) {
    lastError_ = error;
    failedUpTo_ = qMax(failedUpTo_, generation);
    logError("LocalStorage", QStringLiteral("error al guardar: %1").arg(error));
    if (!std::exchange(toldWriteFailure_, true))
      addNotice(QStringLiteral("No se pudieron guardar los datos (%1). Se conservan los "
                               "guardados antes; los cambios recientes pueden perderse.")
                    .arg(error));
  }
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (!settled(it->generation)) {
      ++it;
      continue;
    }
    const std::coroutine_handle<> h = it->handle;
    it = waiters_.erase(it);
    QTimer::singleShot(0, this, [h]() { h.resume(); });
  }
  emit persisted(generation);
}

void KeyValueStore::flushNow() {
  if (!open_ || persisted_ >= written_) return;
  // A write still running on the worker is older: the gate keeps its
  // rename from landing after this one.
  const quint64 gen = written_;
  settle(gen, writeSnapshot(gate_, filePath(), values_, unread_, gen));
}

#if ZEB_HOOKS
void KeyValueStore::resetForTesting() {
  flushNow();
  values_.clear();
  unread_.clear();
  open_ = false;
  reading_ = {};
  written_ = persisted_ = failedUpTo_ = 0;
  flushing_ = false;
  toldWriteFailure_ = false;
  notices_.clear();
  ++epoch_;
  // Generations start again: a fresh gate, the old one stays with any write in flight.
  gate_ = std::make_shared<RenameGate>();
}
#endif

}  // namespace zeb
