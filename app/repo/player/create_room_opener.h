// The player's "Crear sala Party" opens the party's create-room dialog, a
// layer above the player: the boot sets the opener. With none set the
// request is only logged.
#pragma once

#include "repo/player/player_args.h"

#include <QCoroTask>

#include <QString>

#include <functional>

class QQuickItem;

namespace zeb {

// Opens the dialog over `page` (the player page) for the title of `args`;
// `notice` shows the player's own notice with a person-off icon.
using CreateRoomOpener = std::function<QCoro::Task<void>(
    QQuickItem* page, PlayerArgs args, std::function<void(const QString&)> notice)>;

void setCreateRoomOpener(CreateRoomOpener opener);
const CreateRoomOpener& createRoomOpener();

}  // namespace zeb
