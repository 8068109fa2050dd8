/*
 * Holds the application settings in memory and mirrors them to LocalStorage as strings. load()
 * fills the fields from the store, using a default where a key is missing or not understood, and
 * announces once at the end. A setter changes its field, waits for the store and then emits
 * changed, so the getters already give the new value while the write is under way.
 */
#include "data/services/settings_service.h"

#include <QtGlobal>

namespace zeb {

SettingsService::SettingsService(LocalStorage* storage, QObject* parent)
    : QObject(parent), storage_(storage) {}

QString SettingsService::modeName(Mode m) {
  switch (m) {
    case Mode::Mobile:
      return QStringLiteral("mobile");
    case Mode::Tv:
      return QStringLiteral("tv");
    case Mode::Desktop:
      return QStringLiteral("desktop");
  }
  return {};
}

// setHomeBgMode stores these names and load() compares with them. If one is changed here alone,
// stored choices fall back to Tmdb.
QString SettingsService::homeBgModeName(HomeBgMode m) {
  switch (m) {
    case HomeBgMode::Tmdb:
      return QStringLiteral("tmdb");
    case HomeBgMode::Fixed:
      return QStringLiteral("fixed");
    case HomeBgMode::Custom:
      return QStringLiteral("custom");
    case HomeBgMode::Zeb:
      return QStringLiteral("zeb");
  }
  return {};
}

void SettingsService::applyOrientation() {
  // Screen orientations have no effect in a desktop window.
}

QCoro::Task<void> SettingsService::load() {
  const QString mode = storage_->getString(QStringLiteral("ui_mode")).value_or(QString());
  const QString chosen = storage_->getString(QStringLiteral("ui_mode_chosen")).value_or(QString());
  // A known mode counts as chosen even when the separate flag was not stored.
  modeChosen_ = chosen == QLatin1String("1") || mode == QLatin1String("mobile") ||
                mode == QLatin1String("tv") || mode == QLatin1String("desktop");
  if (mode == QLatin1String("mobile"))
    mode_ = Mode::Mobile;
  else if (mode == QLatin1String("tv"))
    mode_ = Mode::Tv;
  else if (mode == QLatin1String("desktop"))
    mode_ = Mode::Desktop;
  else {
    // A missing or unknown mode withdraws the choice, even if ui_mode_chosen is "1".
    mode_ = Mode::Mobile;
    modeChosen_ = false;
  }
  // On unless exactly "0" is stored: a missing key is an empty optional, which differs from "0".
  notifyPatches_ = storage_->getString(QStringLiteral("notify_patches")) != QStringLiteral("0");
  downloadsEnabled_ =
      storage_->getString(QStringLiteral("downloads_enabled")) != QStringLiteral("0");
  const QString bg = storage_->getString(QStringLiteral("home_bg_mode")).value_or(QString());
  homeBgMode_ = bg == QLatin1String("fixed")    ? HomeBgMode::Fixed
                : bg == QLatin1String("custom") ? HomeBgMode::Custom
                : bg == QLatin1String("zeb")    ? HomeBgMode::Zeb
                                                : HomeBgMode::Tmdb;
  homeBgUrl_ = storage_->getString(QStringLiteral("home_bg_url")).value_or(QString());
  // The whole trimmed text must be a number: " 7.5 " gives 7.5, while a missing key, an empty text
  // or "7px" gives the fallback.
  auto number = [this](const char* key, double fallback) {
    bool ok = false;
    const double v =
        storage_->getString(QLatin1String(key)).value_or(QString()).trimmed().toDouble(&ok);
    return ok ? v : fallback;
  };
  homeBgBlur_ = number("home_bg_blur", 16);
  homeBgDim_ = number("home_bg_dim", 0);
  if (modeChosen_) applyOrientation();
  emit changed();
  co_return;
}

// Desktop is the one mode that can be chosen here, so a stored "mobile" or "tv" is replaced.
QCoro::Task<void> SettingsService::setMode() {
  mode_ = Mode::Desktop;
  modeChosen_ = true;
  co_await storage_->setString(QStringLiteral("ui_mode"), QStringLiteral("desktop"));
  co_await storage_->setString(QStringLiteral("ui_mode_chosen"), QStringLiteral("1"));
  applyOrientation();
  emit changed();
}

QCoro::Task<void> SettingsService::setDownloadsEnabled(bool on) {
  downloadsEnabled_ = on;
  co_await storage_->setString(QStringLiteral("downloads_enabled"),
                               on ? QStringLiteral("1") : QStringLiteral("0"));
  emit changed();
}

QCoro::Task<void> SettingsService::setHomeBgMode(HomeBgMode mode) {
  homeBgMode_ = mode;
  co_await storage_->setString(QStringLiteral("home_bg_mode"), homeBgModeName(mode));
  emit changed();
}

QCoro::Task<void> SettingsService::setHomeBgUrl(QString url) {
  homeBgUrl_ = url;
  co_await storage_->setString(QStringLiteral("home_bg_url"), url);
  emit changed();
}

QCoro::Task<void> SettingsService::setHomeBgBlur(double blur) {
  // The field keeps the bounded value and the store gets one decimal: 55 becomes 40 and is stored
  // as "40.0".
  homeBgBlur_ = qBound(0.0, blur, 40.0);
  co_await storage_->setString(QStringLiteral("home_bg_blur"),
                               QString::number(homeBgBlur_, 'f', 1));
  emit changed();
}

QCoro::Task<void> SettingsService::setHomeBgDim(double dim) {
  // Two decimals suit the small range: 0.75 is bounded to 0.6 and stored as "0.60".
  homeBgDim_ = qBound(0.0, dim, kMaxHomeBgDim);
  co_await storage_->setString(QStringLiteral("home_bg_dim"), QString::number(homeBgDim_, 'f', 2));
  emit changed();
}

}  // namespace zeb
