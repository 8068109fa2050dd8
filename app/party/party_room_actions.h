// The party player's room actions and their dialogs: leaving (the host
// chooses between closing the room and handing it over), the waiting
// room's cancel, the host's edits of title, picture, visibility and size,
// copying the code, and the host's choice of another episode. A dialog is
// a map ("kind" and its texts) that the page draws and answers.
#pragma once

#include "data/models/content_item.h"
#include "data/models/party_room.h"
#include "data/services/party_service.h"

#include <QObject>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace zeb {

class PartyRoomActions : public QObject {
  Q_OBJECT
 public:
  // What the actions need of the page.
  struct Page {
    std::function<PartyRoom()> room;  // the service's current room, else the page's
    std::function<bool()> closed;
    std::function<void()> close;
    std::function<void(const QString& text, int ms)> notice;
  };

  PartyRoomActions(PartyService* party, Page page, QObject* parent = nullptr);

  // The open dialog ({} when none).
  QVariantMap dialog() const { return dialog_; }
  // Opens `dialog` (dismissing one still open) and waits for its answer:
  // a choice, a text, or null when dismissed.
  QCoro::Task<QVariant> ask(QVariantMap dialog);
  void answer(const QVariant& answer);
  // Dismisses the open dialog, if any.
  void dismiss();

  QCoro::Task<void> leave();
  QCoro::Task<void> cancelWaiting();
  QCoro::Task<void> editTitle();
  QCoro::Task<void> editBanner();
  void copyCode();
  void setPublic(bool isPublic);
  void stepMaxMembers(int step);
  // The host picks an episode of the room's series (`details`); nothing when
  // it has none or the choice is dismissed.
  QCoro::Task<std::optional<PartyService::RoomContent>> chooseEpisode(
      std::optional<ContentItem> details);

 signals:
  void dialogChanged();
  void answered(const QVariant& answer);
  void changed();

 private:
  QCoro::Task<void> updateShown(PartyService::RoomSettings s);

  PartyService* party_;
  Page page_;
  QVariantMap dialog_;
};

}  // namespace zeb
