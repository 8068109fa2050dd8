// The settings tab of a repository: its enable switch, version and author,
// a form made from the configuration fields its manifest declares, whose save
// reaches the running addon at once, and the uninstall.
#pragma once

#include "core/ui/record_list_model.h"
#include "core/ui/screen_controller.h"
#include "repo/repo_pages.h"
#include "repo/screen_clock.h"

#include <QHash>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace zeb {

// What one form row draws.
struct ConfigRow {
  int slot = 0;  // its place in the form
  QString key;
  QString label;
  QString description;
  // "bool", "multi", "select", "text", "password", "number", "color", or
  // "repeated" for a later field whose key an earlier one already uses.
  QString kind;
  QString placeholder;
  QString text;
  bool checked = false;
  QVariantList options;  // {value, label, selected}
  int selectedIndex = -1;
  bool operator==(const ConfigRow&) const = default;
};

class ConfigRowModel : public RecordListModel<ConfigRow> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the settings tab")
 public:
  enum Roles {
    KeyRole = Qt::UserRole,
    LabelRole,
    DescriptionRole,
    KindRole,
    PlaceholderRole,
    TextRole,
    CheckedRole,
    OptionsRole,
    SelectedIndexRole,
  };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const ConfigRow& r) const override { return QString::number(r.slot); }
  QVariant roleData(const ConfigRow& r, int role) const override;
};

class RepoConfigController : public zeb::ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the repository shell")
  Q_PROPERTY(QString heading READ heading NOTIFY repoChanged)
  Q_PROPERTY(bool repoEnabled READ repoEnabled NOTIFY repoChanged)
  Q_PROPERTY(QString version READ version NOTIFY repoChanged)
  Q_PROPERTY(QString author READ author NOTIFY repoChanged)
  Q_PROPERTY(zeb::ConfigRowModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool hasFields READ hasFields CONSTANT)
  Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
  Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
  Q_PROPERTY(bool noticeIsError READ noticeIsError NOTIFY noticeChanged)
  Q_PROPERTY(bool confirmingUninstall READ confirmingUninstall NOTIFY confirmChanged)
  Q_PROPERTY(QString uninstallText READ uninstallText NOTIFY repoChanged)
 public:
  static constexpr std::chrono::milliseconds kNoticeFor{4000};

  // The stores are filled once, from `manifestId`'s record as it is now.
  RepoConfigController(RepoContext ctx, QString manifestId,
                       ScreenClock& clock = ScreenClock::system(), QObject* parent = nullptr);
  ~RepoConfigController() override;

  // Closes the repository screen after an uninstall; pops the page stack unless a test sets
  // another.
  std::function<void()> closeScreen;

  QString heading() const;
  bool repoEnabled() const;
  QString version() const;
  QString author() const;
  ConfigRowModel* rows() { return &rows_; }
  // Without fields the form has no rows and no save button.
  bool hasFields() const { return !fields_.isEmpty(); }
  bool saving() const { return saving_; }
  QString noticeText() const { return notice_; }
  bool noticeIsError() const { return noticeError_; }
  bool confirmingUninstall() const { return confirming_; }
  QString uninstallText() const;

  Q_INVOKABLE void setText(int row, const QString& text);
  Q_INVOKABLE void setChecked(int row, bool on);
  Q_INVOKABLE void choose(int row, int optionIndex);
  Q_INVOKABLE void toggleOption(int row, int optionIndex);

  // Field key -> text, for every row of the form.
  QVariantMap collect() const;
  Q_INVOKABLE void save();
  Q_INVOKABLE void setRepoEnabled(bool on);
  Q_INVOKABLE void askUninstall();
  // The dialog's answer; closing it any other way is no.
  Q_INVOKABLE void answerUninstall(bool yes);

  // Whether a stored switch value turns the switch on.
  static bool isOn(const QString& value);
  // The option value a stored single choice stands for: itself, one that
  // matches it in case and "_"/"-", or none (empty).
  static QString matchChoice(const QString& stored, const QStringList& values);

 signals:
  void repoChanged();
  void savingChanged();
  void noticeChanged();
  void confirmChanged();

 private:
  InstalledRepo current() const;
  ConfigRow rowOf(int slot) const;
  // The option values of a single-choice field: no empty ones, no repeats.
  QList<std::pair<QString, QString>> choicesOf(const RepoConfigField& f) const;
  void refreshRow(int slot);
  void showNotice(const QString& text, bool error);
  QCoro::Task<void> saveAll();
  QCoro::Task<void> enable(bool on);
  QCoro::Task<void> uninstall();

  RepoContext ctx_;
  QString manifestId_;
  ScreenClock& clock_;
  InstalledRepo given_;
  QList<RepoConfigField> fields_;  // one per row, in the manifest's order
  QList<bool> repeated_;
  QHash<QString, QString> texts_;
  QHash<QString, QString> selectValues_;
  QHash<QString, QStringList> multiValues_;
  QHash<QString, bool> boolValues_;
  ConfigRowModel rows_;
  bool saving_ = false;
  bool confirming_ = false;
  QString notice_;
  bool noticeError_ = false;
  int noticeTimer_ = 0;
};

}  // namespace zeb
