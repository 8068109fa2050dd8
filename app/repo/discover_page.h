// The discover tab of a repository: up to three filter chips made from the
// addon's filter definitions, and the addon's discover results for the
// chosen options as a paged grid.
#pragma once

#include "core/ui/record_list_model.h"
#include "repo/paged_grid_controller.h"
#include "repo/repo_pages.h"

#include <QVariantList>

#include <optional>
#include <utility>

namespace zeb {

struct RepoFilterOption {
  QString id;
  QString label;
  bool operator==(const RepoFilterOption&) const = default;
};

// One discover filter: the option chosen under `id` is sent to the addon.
struct RepoFilter {
  QString id;
  QString label;
  QList<RepoFilterOption> options;
  std::optional<QString> selected;
  int slot = 0;  // its place among the chips: two definitions may share an id

  // The chosen option's label; the filter's own when none matches.
  QString selectedLabel() const;
  bool operator==(const RepoFilter&) const = default;
};

class RepoFilterModel : public RecordListModel<RepoFilter> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the discover tab")
 public:
  enum Roles { FilterIdRole = Qt::UserRole, LabelRole, SelectedLabelRole };
  using RecordListModel::RecordListModel;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const RepoFilter& f) const override { return QString::number(f.slot); }
  QVariant roleData(const RepoFilter& f, int role) const override;
};

class DiscoverController : public zeb::PagedGridController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the repository shell")
  Q_PROPERTY(zeb::RepoFilterModel* filters READ filters CONSTANT)
  Q_PROPERTY(bool pageBusy READ pageBusy NOTIFY stateChanged)
  Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY stateChanged)
  Q_PROPERTY(QString bodyText READ bodyText NOTIFY stateChanged)
  Q_PROPERTY(int pickerFilter READ pickerFilter NOTIFY pickerChanged)
  Q_PROPERTY(QString pickerTitle READ pickerTitle NOTIFY pickerChanged)
  Q_PROPERTY(QVariantList pickerOptions READ pickerOptions NOTIFY pickerChanged)
 public:
  static constexpr int kMaxFilters = 3;
  // How far from the end of the grid the next page is asked for.
  static constexpr qreal kDiscoverNearEnd = 320;

  // Loads the filters, then the first page.
  DiscoverController(RepoContext ctx, QString manifestId, QObject* parent = nullptr);

  // The filters of an answer, with the choices of `current` carried over
  // where the new filter still offers them.
  static QList<RepoFilter> buildFilters(const QList<QVariantMap>& defs,
                                        const QList<RepoFilter>& current);
  // Filter id -> chosen option, for every filter with a choice.
  static QVariantMap filterMap(const QList<RepoFilter>& filters);

  RepoFilterModel* filters() { return &filters_; }
  QVariantMap filterMap() const { return filterMap(filters_.rows()); }
  // A page request is running.
  bool pageBusy() const { return pageBusy_; }
  bool controlsEnabled() const { return !loading() && !pageBusy_; }
  // What the body shows in place of the grid: an error, "Sin resultados" or nothing.
  QString bodyText() const;

  int pickerFilter() const { return picker_; }
  QString pickerTitle() const;
  // {id, label, selected} of each option of the open picker.
  QVariantList pickerOptions() const;

  Q_INVOKABLE void refreshAll();
  // "Reintentar": page 1 again, with the spinner.
  Q_INVOKABLE void retry();
  Q_INVOKABLE void pickFilter(int filterIndex);
  // The open picker's row `optionIndex` was tapped; -1 closes it without a choice.
  Q_INVOKABLE void choosePicked(int optionIndex);
  void chooseOption(int filterIndex, const QString& optionId);
  void openItem(int index) override;

 signals:
  void pickerChanged();

 protected:
  QCoro::Task<DiscoverResultPage> fetchPage(int page) override;

 private:
  QCoro::Task<void> reloadAll(bool withFilters);
  QCoro::Task<void> loadFilterDefs();
  void setPageBusy(bool busy);

  RepoContext ctx_;
  QString manifestId_;
  RepoFilterModel filters_;
  bool pageBusy_ = false;
  // A refresh or a choice is between its filter request and its first page.
  bool sequence_ = false;
  int picker_ = -1;
};

}  // namespace zeb
