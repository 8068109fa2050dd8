// The application settings over LocalStorage. Setters store first, then
// announce.
#pragma once

#include "core/storage/local_storage.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace zeb {

// The settings as read-only QML properties that share one signal, so each change makes bindings on
// any of them read again. Values change through load() and the setters, which are plain C++
// coroutines and cannot be called from QML.
class SettingsService : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("published by the boot")
  Q_PROPERTY(Mode mode READ mode NOTIFY changed)
  Q_PROPERTY(bool modeChosen READ modeChosen NOTIFY changed)
  Q_PROPERTY(bool notifyPatches READ notifyPatches NOTIFY changed)
  Q_PROPERTY(bool downloadsEnabled READ downloadsEnabled NOTIFY changed)
  Q_PROPERTY(HomeBgMode homeBgMode READ homeBgMode NOTIFY changed)
  Q_PROPERTY(QString homeBgUrl READ homeBgUrl NOTIFY changed)
  Q_PROPERTY(double homeBgBlur READ homeBgBlur NOTIFY changed)
  Q_PROPERTY(double homeBgDim READ homeBgDim NOTIFY changed)
 public:
  enum class Mode { Mobile, Tv, Desktop };  // `UiMode`
  Q_ENUM(Mode)
  enum class HomeBgMode { Tmdb, Fixed, Custom, Zeb };
  Q_ENUM(HomeBgMode)

  explicit SettingsService(LocalStorage* storage, QObject* parent = nullptr);

  Mode mode() const { return mode_; }
  bool modeChosen() const { return modeChosen_; }
  bool notifyPatches() const { return notifyPatches_; }
  bool downloadsEnabled() const { return downloadsEnabled_; }
  HomeBgMode homeBgMode() const { return homeBgMode_; }
  QString homeBgUrl() const { return homeBgUrl_; }
  double homeBgBlur() const { return homeBgBlur_; }
  double homeBgDim() const { return homeBgDim_; }

  // Until this has run, the getters give the initial values of the fields below.
  QCoro::Task<void> load();
  QCoro::Task<void> setMode();
  QCoro::Task<void> setDownloadsEnabled(bool on);
  QCoro::Task<void> setHomeBgMode(HomeBgMode mode);
  QCoro::Task<void> setHomeBgUrl(QString url);
  // Keeps `blur` within 0 .. 40.
  QCoro::Task<void> setHomeBgBlur(double blur);
  // Keeps `dim` within 0 .. kMaxHomeBgDim.
  QCoro::Task<void> setHomeBgDim(double dim);
  static constexpr double kMaxHomeBgDim = 0.6;

  // The names match the spellings load() accepts for "ui_mode".
  static QString modeName(Mode m);
  static QString homeBgModeName(HomeBgMode m);

 signals:
  // Emitted once by load() and once by each setter, there after the store's write.
  void changed();

 private:
  void applyOrientation();
  // Not owned. It is used without a null check, so it must be given and must outlive this object.
  LocalStorage* storage_;
  Mode mode_ = Mode::Mobile;
  bool modeChosen_ = false;
  // Has no setter; load() alone changes it.
  bool notifyPatches_ = true;
  bool downloadsEnabled_ = true;
  HomeBgMode homeBgMode_ = HomeBgMode::Tmdb;
  QString homeBgUrl_;
  // load() repeats this default as its fallback, so the two must stay equal.
  double homeBgBlur_ = 16;
  double homeBgDim_ = 0;
};

}  // namespace zeb
