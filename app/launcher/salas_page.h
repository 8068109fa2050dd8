// The rooms tab: the watch-party name, joining by code, the live public
// rooms with a search and a type filter, and the rooms the user hosts.
#pragma once

#include "data/models/party_room.h"
#include "data/models/repo_manifest.h"
#include "launcher/launcher_tab.h"

#include <QDateTime>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

namespace zeb {

class PartyService;

class SalasPageController : public zeb::LauncherTab {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(QString loadError READ loadError NOTIFY stateChanged)
  Q_PROPERTY(QString storedName READ storedName NOTIFY stateChanged)
  Q_PROPERTY(bool editingName READ editingName NOTIFY stateChanged)
  Q_PROPERTY(bool showNameField READ showNameField NOTIFY stateChanged)
  Q_PROPERTY(QString nameText READ nameText WRITE setNameText NOTIFY stateChanged)
  Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY stateChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY stateChanged)
  Q_PROPERTY(QString typeFilter READ typeFilter WRITE setTypeFilter NOTIFY stateChanged)
  // "unconfigured" (this installation has no backend), "loading", "error",
  // "empty" or "grid": what stands under the heading.
  Q_PROPERTY(QString publicView READ publicView NOTIFY stateChanged)
  Q_PROPERTY(QString publicHeading READ publicHeading NOTIFY stateChanged)
  Q_PROPERTY(QString myHeading READ myHeading NOTIFY stateChanged)
  // One map per room card: id, code, title, poster, line, live, badge, members, footer.
  Q_PROPERTY(QVariantList publicCards READ publicCards NOTIFY stateChanged)
  // One map per own room: id, code, title, line.
  Q_PROPERTY(QVariantList myCards READ myCards NOTIFY stateChanged)
  Q_PROPERTY(bool deleteAsked READ deleteAsked NOTIFY stateChanged)
  Q_PROPERTY(QString deleteText READ deleteText NOTIFY stateChanged)
 public:
  // Opens the party player; pushPartyPlayer unless a test sets another.
  using Opener = std::function<void(const PartyRoom&, const InstalledRepo&)>;
  static inline const QString kNoRepo =
      QStringLiteral("No tienes instalado el repositorio de este contenido. Instálalo primero.");

  explicit SalasPageController(QObject* parent = nullptr);
  SalasPageController(PartyService* party, ServiceSet* services, QObject* parent = nullptr);

  bool loading() const { return loading_; }
  QString loadError() const { return loadError_; }
  QString storedName() const;
  bool editingName() const { return editingName_; }
  bool showNameField() const { return editingName_ || storedName().isEmpty(); }
  QString nameText() const { return nameText_; }
  void setNameText(const QString& t);
  QString codeText() const { return codeText_; }
  void setCodeText(const QString& t);
  QString searchText() const { return searchText_; }
  void setSearchText(const QString& t);
  QString typeFilter() const { return typeFilter_; }
  void setTypeFilter(const QString& f);
  QString publicView() const;
  QString publicHeading() const;
  QString myHeading() const;
  QVariantList publicCards() const;
  QVariantList myCards() const;
  bool deleteAsked() const { return deleteAsked_; }
  QString deleteText() const { return deleteText_; }

  const QList<PartyRoom>& publicRooms() const { return public_; }
  const QList<PartyRoom>& myRooms() const { return mine_; }
  QList<PartyRoom> filtered() const;
  static bool matchesType(const PartyRoom& room, const QString& filter);
  // Card columns for a window of that width.
  Q_INVOKABLE static int columnsFor(qreal windowWidth);
  static QString durationLabel(const QDateTime& createdAt, const QDateTime& now);
  static QString remainingLabel(const QDateTime& expiresAt, const QDateTime& now);

  Q_INVOKABLE void start();
  Q_INVOKABLE void reload();
  Q_INVOKABLE void editName();
  Q_INVOKABLE void saveUsername();
  Q_INVOKABLE void joinByCode();
  Q_INVOKABLE void joinRoom(const QString& code);
  Q_INVOKABLE void enterMine(const QString& code);
  Q_INVOKABLE void deleteMine(const QString& roomId);
  Q_INVOKABLE void answerDelete(bool yes);

  QCoro::Task<void> bootstrap();
  QCoro::Task<void> refreshRooms();
  QCoro::Task<void> reloadTask();
  QCoro::Task<void> saveUsernameTask();
  QCoro::Task<void> joinByCodeTask();
  QCoro::Task<void> joinTask(QString code, bool refreshAfter);
  QCoro::Task<void> deleteTask(PartyRoom room);
  void openPartyPlayer(const PartyRoom& room);

  Opener openPlayer;

 signals:
  void stateChanged();
  void deleteAnswered(bool yes);
  void notice(const QString& text, bool error);

 private:
  // The one handed to the constructor, else the services'.
  PartyService* party() const;
  QVariantMap cardOf(const PartyRoom& room, const QDateTime& now) const;

  QPointer<PartyService> party_;
  QList<PartyRoom> public_;
  QList<PartyRoom> mine_;
  bool loading_ = true;
  bool backendConfigured_ = true;  // until the service has looked
  QString loadError_;
  bool editingName_ = false;
  QString nameText_;
  QString codeText_;
  QString searchText_;
  QString typeFilter_ = QStringLiteral("all");
  bool deleteAsked_ = false;
  QString deleteText_;
};

}  // namespace zeb
