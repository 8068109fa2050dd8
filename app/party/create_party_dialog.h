// The player's "Crear sala Party": a dialog asking the user's party name,
// the room's title and whether it is public; on "Crear sala" the room is
// created for the title being played and the party player takes the
// player's place.
#pragma once

#include "core/ui/screen_controller.h"
#include "data/models/party_room.h"
#include "data/services/party_service.h"
#include "repo/player/player_args.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class QQuickItem;

namespace zeb {

class CreatePartyDialogController;

// What the dialog needs of the player around it; each has a default.
struct CreatePartyHooks {
  PartyService* service = nullptr;  // nothing: PartyService::instance()
  // The player's notice (a person-off icon beside the text).
  std::function<void(const QString&)> notice;
  // A transient message at the bottom of the screen.
  std::function<void(const QString&)> message;
  // Gives the keyboard focus back to the player.
  std::function<void()> focus;
  // Shows the party player in the player's place; pushPartyPlayer otherwise.
  std::function<void(const PartyRoom&)> open;
  // Asks the user; the dialog over the context's window otherwise.
  std::function<QCoro::Task<bool>(CreatePartyDialogController*)> ask;
};

class CreatePartyDialogController : public ScreenController {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by CreatePartyDialogController::show")
  Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)
  Q_PROPERTY(QString roomTitle READ roomTitle WRITE setRoomTitle NOTIFY changed)
  Q_PROPERTY(bool isPublic READ isPublic WRITE setPublic NOTIFY changed)
  Q_PROPERTY(QString publicHint READ publicHint NOTIFY changed)
  Q_PROPERTY(int usernameLimit READ usernameLimit CONSTANT)
  Q_PROPERTY(int titleLimit READ titleLimit CONSTANT)
 public:
  static constexpr int kTitleLimit = 80;
  static inline const QString kNoName = QStringLiteral("Necesitas un nombre de usuario");
  static inline const QString kFailed = QStringLiteral("Error al crear sala: ");

  using Hooks = CreatePartyHooks;

  CreatePartyDialogController(QString username, QString roomTitle, QObject* parent = nullptr);
  ~CreatePartyDialogController() override;

  QString username() const { return username_; }
  void setUsername(const QString& v);
  QString roomTitle() const { return roomTitle_; }
  void setRoomTitle(const QString& v);
  bool isPublic() const { return isPublic_; }
  void setPublic(bool v);
  QString publicHint() const;
  int usernameLimit() const { return PartyService::kMaxUsernameLength; }
  int titleLimit() const { return kTitleLimit; }

  // The first answer counts; closing without one answers false.
  Q_INVOKABLE void answer(bool create);

  // The room as it is created from the player's title.
  static PartyService::NewRoom roomFor(const PlayerArgs& page, const QString& roomTitle,
                                       bool isPublic);

  // The whole flow from the player's settings panel. `context` is the player
  // page: once it has gone, nothing more happens. The created room, if any.
  static QCoro::Task<std::optional<PartyRoom>> show(QQuickItem* context, PlayerArgs page,
                                                    Hooks hooks = {});

 signals:
  void changed();
  void finished(bool create);

 private:
  QString username_;
  QString roomTitle_;
  bool isPublic_ = true;
  bool answered_ = false;
};

// Shows `text` for `ms` at the bottom of the page of `context` (the page
// stack's top page when `context` is the stack); it goes with that page.
void showPartyToast(QQuickItem* context, const QString& text, int ms = 3000);

}  // namespace zeb
