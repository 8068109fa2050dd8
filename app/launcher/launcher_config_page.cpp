/*
 * Carries each change on the settings tab to the place that stores or applies it. Subtitle style,
 * window behaviour and text scale live in the controller's own fields: a setter changes the field,
 * emits localChanged and starts a save, while loadLocal, started by the constructor, fills the
 * fields from the store. Background and downloads have no copy here, so their getters read through
 * to the settings service, whose changed signal is passed on as settingsChanged. The services are
 * weak pointers tested for null, so a missing one gives a neutral answer or no action.
 */
#include "launcher/launcher_config_page.h"

#include "core/async/detach.h"
#include "desktop_window/desktop_window_controller.h"
#include "core/storage/key_value_store.h"
#include "data/services/repo_manager.h"
#include "data/services/settings_service.h"
#include "data/services/ui_scale_service.h"
#include "data/services/version_service.h"
#include "ui/shared/update_flow.h"

namespace zeb {

namespace {
const char* const kTag = "LauncherConfig";
// These names are the stored format: under a changed name the old value is no longer found and
// loadLocal falls back to its default.
const QString kSubSize = QStringLiteral("sub_size");
const QString kSubMarginY = QStringLiteral("sub_margin_y");
const QString kSubBorder = QStringLiteral("sub_border");
const QString kSubBold = QStringLiteral("sub_bold");
const QString kSubBg = QStringLiteral("sub_bg");
const QString kSubColor = QStringLiteral("sub_color");
const QString kStartWithWindows = QStringLiteral("start_with_windows");
const QString kCloseToTray = QStringLiteral("close_to_tray");
const QString kUiScale = QStringLiteral("ui_scale");
}  // namespace

LauncherConfigController::LauncherConfigController(SettingsService* settings, UiScaleService* scale,
                                                   DesktopWindowController* window,
                                                   RepoManager* repos, QObject* parent)
    : ScreenController(parent), settings_(settings), scale_(scale), window_(window), repos_(repos) {
  if (settings_)
    connect(settings_, &SettingsService::changed, this, &LauncherConfigController::settingsChanged);
  if (repos_) connect(repos_, &RepoManager::changed, this, &LauncherConfigController::reposChanged);
  // The item is held weakly, since the flow runs detached and the page may close meanwhile.
  updateFlow_ = [](QQuickItem* context) {
    detach(showAppUpdateFlow(QPointer<QQuickItem>(context)), kTag);
  };
  makeShortcut_ = []() { return VersionService::instance().createDesktopShortcut(); };
  shortcutError_ = []() { return VersionService::instance().lastError(); };
  // Until the store has opened, the getters answer the initial values from the header.
  detach(loadLocal(), kTag);
}

QVariantList LauncherConfigController::swatches() const {
  QVariantList out;
  // The numbers are 0xAARRGGBB, the layout fromRgba expects: 0xFFFFEB3B is opaque with red 255,
  // green 235 and blue 59.
  for (quint32 argb : kSwatches) out << QColor::fromRgba(argb);
  return out;
}

QString LauncherConfigController::versionText() {
  return QStringLiteral("v") + VersionService::kOwnVersion + QStringLiteral(" · parche ") +
         VersionService::kOwnParche;
}

// Derives the selected chip from the mode and the address, as no chip is stored. Off and
// FreeImages share the mode Fixed and differ by the address alone: empty means Off, otherwise
// FreeImages. Without settings the answer is -1, which matches no chip.
int LauncherConfigController::bgChip() const {
  if (!settings_) return -1;
  switch (settings_->homeBgMode()) {
    case SettingsService::HomeBgMode::Tmdb:
      return AutoTmdb;
    case SettingsService::HomeBgMode::Custom:
      return SearchTmdb;
    case SettingsService::HomeBgMode::Zeb:
      return ZebCatalog;
    case SettingsService::HomeBgMode::Fixed:
      return settings_->homeBgUrl().isEmpty() ? Off : FreeImages;
  }
  return -1;
}

bool LauncherConfigController::showUrlField() const {
  const int chip = bgChip();
  return chip == SearchTmdb || chip == ZebCatalog || chip == FreeImages;
}

QString LauncherConfigController::homeBgUrl() const {
  return settings_ ? settings_->homeBgUrl() : QString();
}
double LauncherConfigController::homeBgBlur() const {
  return settings_ ? settings_->homeBgBlur() : 0;
}
double LauncherConfigController::dimLimit() const { return SettingsService::kMaxHomeBgDim; }
double LauncherConfigController::homeBgDim() const {
  return settings_ ? settings_->homeBgDim() : 0;
}
bool LauncherConfigController::downloadsEnabled() const {
  return settings_ && settings_->downloadsEnabled();
}

QString LauncherConfigController::reposText() const {
  const int count = repos_ ? int(repos_->installed().size()) : 0;
  return QString::number(count) + QStringLiteral(" repositorio(s)");
}

// The value is compared before rounding: 4.999 is below 5 and shows as "5.00", while 5 shows as
// "5" and 42.4 as "42".
QString LauncherConfigController::bubble(double value) {
  return value >= 5 ? bubbleWhole(value) : bubbleTwo(value);
}
QString LauncherConfigController::bubbleWhole(double value) {
  return QString::number(value, 'f', 0);
}
QString LauncherConfigController::bubbleTwo(double value) { return QString::number(value, 'f', 2); }

// Compares whole ARGB values, so a stored colour that differs in any channel, alpha included,
// selects nothing. The bound 4 repeats the size of kSwatches, here and in chooseSwatch.
int LauncherConfigController::selectedSwatch() const {
  for (int i = 0; i < 4; ++i)
    if (kSwatches[i] == subColor_) return i;
  return -1;
}

// Signals first, so the page shows the new value without waiting for the store. A setter must
// assign its field before calling this, because the signal's readers and saveLocal both read the
// fields.
void LauncherConfigController::changedLocal() {
  emit localChanged();
  detach(saveLocal(), kTag);
}

void LauncherConfigController::setSubSize(double v) {
  subSize_ = v;
  changedLocal();
}
void LauncherConfigController::setSubMarginY(double v) {
  subMarginY_ = v;
  changedLocal();
}
void LauncherConfigController::setSubBorder(double v) {
  subBorder_ = v;
  changedLocal();
}
void LauncherConfigController::setSubBold(bool on) {
  subBold_ = on;
  changedLocal();
}
void LauncherConfigController::setSubBg(bool on) {
  subBg_ = on;
  changedLocal();
}
void LauncherConfigController::chooseSwatch(int index) {
  // The index comes from QML and is stopped here, as the array access below has no check of its
  // own.
  if (index < 0 || index >= 4) return;
  subColor_ = kSwatches[index];
  changedLocal();
}

void LauncherConfigController::setUiScale(double v) {
  uiScale_ = v;
  changedLocal();
  // saveLocal only writes the number to the store, so the service is told separately.
  if (scale_) detach(scale_->setScale(v), kTag);
}

// The window's own writes come after the page's, so they have the last word.
QCoro::Task<void> LauncherConfigController::saveThen(std::function<QCoro::Task<void>()> next) {
  QPointer<LauncherConfigController> self(this);
  co_await saveLocal();
  if (!self) co_return;
  // The lambda is itself a coroutine that reads its captures from the closure, so the closure must
  // outlive it. Taking next by value keeps it in this frame until the wait ends.
  co_await next();
}

void LauncherConfigController::setStartWithWindows(bool on) {
  // Emits directly instead of through changedLocal, which would start a second save beside the one
  // saveThen waits for.
  startWithWindows_ = on;
  emit localChanged();
  // The lambda runs only after the save, when the window may be gone, so it holds a weak copy and
  // tests it then.
  QPointer<DesktopWindowController> window = window_;
  run(saveThen([window, on]() -> QCoro::Task<void> {
    if (window) co_await window->setStartWithWindows(on);
  }));
}

void LauncherConfigController::setCloseToTray(bool on) {
  closeToTray_ = on;
  emit localChanged();
  QPointer<DesktopWindowController> window = window_;
  run(saveThen([window, on]() -> QCoro::Task<void> {
    if (window) co_await window->setCloseToTray(on);
  }));
}

namespace {
// Off is no mode of its own but Fixed with an empty address, the pair bgChip reads back as Off.
// The caller has tested settings before the first call; the second follows a wait, so the pointer
// is tested again.
QCoro::Task<void> turnBackgroundOff(QPointer<SettingsService> settings) {
  co_await settings->setHomeBgMode(SettingsService::HomeBgMode::Fixed);
  if (!settings) co_return;
  co_await settings->setHomeBgUrl(QString());
}
}  // namespace

// Chips arrive from QML as plain numbers, and one outside the enum changes nothing. Off alone also
// writes the address; the other chips set just the mode.
void LauncherConfigController::chooseBgChip(int chip) {
  if (!settings_) return;
  using Mode = SettingsService::HomeBgMode;
  switch (chip) {
    case Off:
      detach(turnBackgroundOff(settings_), kTag);
      break;
    case AutoTmdb:
      detach(settings_->setHomeBgMode(Mode::Tmdb), kTag);
      break;
    case SearchTmdb:
      detach(settings_->setHomeBgMode(Mode::Custom), kTag);
      break;
    case ZebCatalog:
      detach(settings_->setHomeBgMode(Mode::Zeb), kTag);
      break;
    case FreeImages:
      detach(settings_->setHomeBgMode(Mode::Fixed), kTag);
      break;
    default:
      break;
  }
}

void LauncherConfigController::bgUrlEdited(const QString& text) {
  const QString trimmed = text.trimmed();
  if (settings_ && trimmed.size() >= kUrlLiveMinLength)
    detach(settings_->setHomeBgUrl(trimmed), kTag);
}

// A submit has no minimum length, so an empty text clears the address; in the mode Fixed that
// makes bgChip answer Off.
void LauncherConfigController::bgUrlSubmitted(const QString& text) {
  if (settings_) detach(settings_->setHomeBgUrl(text.trimmed()), kTag);
}

void LauncherConfigController::setBlur(double v) {
  if (settings_) detach(settings_->setHomeBgBlur(v), kTag);
}

void LauncherConfigController::setDim(double v) {
  if (!settings_) return;
  detach(settings_->setHomeBgDim(v), kTag);
  // The service keeps the bounded value at once and tells it once stored:
  // the slider reads what is kept now.
  emit settingsChanged();
}

void LauncherConfigController::setDownloadsEnabled(bool on) {
  if (settings_) detach(settings_->setDownloadsEnabled(on), kTag);
}

void LauncherConfigController::checkForUpdates(QQuickItem* context) {
  if (updateFlow_) updateFlow_(context);
}

void LauncherConfigController::createShortcut() { detach(makeShortcut(), kTag); }

QCoro::Task<void> LauncherConfigController::makeShortcut() {
  QPointer<LauncherConfigController> self(this);
  const bool made = co_await makeShortcut_();
  if (!self) co_return;
  if (made) {
    emit notice(QStringLiteral("Acceso directo creado en el Escritorio"), 3000);
    co_return;
  }
  // The reason is asked for only after a failed attempt, and an empty one gives way to a general
  // message.
  const QString why = shortcutError_ ? shortcutError_() : QString();
  emit notice(why.isEmpty() ? QStringLiteral("No se pudo crear el acceso directo") : why, 3000);
}

void LauncherConfigController::clearCache() {
  emit notice(QStringLiteral("Caché: usa pull-to-refresh en Home/Descubrir"), 4000);
}

QCoro::Task<void> LauncherConfigController::loadLocal() {
  QPointer<LauncherConfigController> self(this);
  KeyValueStore& store = KeyValueStore::instance();
  co_await store.open();
  if (!self) co_return;
  // The fallbacks repeat the initial values in the header; change both together, or the page shows
  // one default before loading and another after.
  subSize_ = store.getDouble(kSubSize).value_or(42);
  subMarginY_ = store.getDouble(kSubMarginY).value_or(18);
  subBorder_ = store.getDouble(kSubBorder).value_or(2);
  subBold_ = store.getBool(kSubBold).value_or(true);
  subBg_ = store.getBool(kSubBg).value_or(false);
  // With no stored colour the field keeps its present value.
  if (const auto argb = store.getInt(kSubColor)) subColor_ = quint32(*argb);
  startWithWindows_ = store.getBool(kStartWithWindows).value_or(false);
  closeToTray_ = store.getBool(kCloseToTray).value_or(true);
  uiScale_ = store.getDouble(kUiScale).value_or(1.0);
  // One signal after the last field, so its readers find all the values loaded.
  emit localChanged();
  if (scale_) detach(scale_->setScale(uiScale_), kTag);
}

// Each write takes the current value, so of overlapping runs the last to
// finish leaves the latest values.
QCoro::Task<void> LauncherConfigController::saveLocal() {
  QPointer<LauncherConfigController> self(this);
  KeyValueStore& store = KeyValueStore::instance();
  co_await store.open();
  // Each write below reads a field, so the controller is tested after every wait that another
  // write follows. If it goes midway, the remaining values are not written by this run.
  if (!self) co_return;
  co_await store.setDouble(kSubSize, subSize_);
  if (!self) co_return;
  co_await store.setDouble(kSubMarginY, subMarginY_);
  if (!self) co_return;
  co_await store.setDouble(kSubBorder, subBorder_);
  if (!self) co_return;
  co_await store.setBool(kSubBold, subBold_);
  if (!self) co_return;
  co_await store.setBool(kSubBg, subBg_);
  if (!self) co_return;
  // Every swatch has its top bit set and would be negative as a signed 32-bit number. In 64 bits
  // 0xFFFFFFFF stays 4294967295, and loadLocal narrows it back to the same bits.
  co_await store.setInt(kSubColor, qint64(subColor_));
  if (!self) co_return;
  co_await store.setBool(kStartWithWindows, startWithWindows_);
  if (!self) co_return;
  co_await store.setBool(kCloseToTray, closeToTray_);
  if (!self) co_return;
  co_await store.setDouble(kUiScale, uiScale_);
}

}  // namespace zeb
