/*
 * Runs the creation of a party room from the player, from question to opened room.
 * CreatePartyDialogController::show is a coroutine: it prepares the service, awaits the user's
 * answer, stores the name, creates the room and hands it to the open hook. The answer travels from
 * the controller's finished signal through a small shared state that wakes the waiting coroutine.
 * Page, service and dialog may each vanish during a wait, so they are held by QPointer and checked
 * again afterwards.
 */
#include "party/create_party_dialog.h"

#include "core/log.h"
#include "core/navigation/app_navigator.h"
#include "party/party_navigation.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <memory>

namespace zeb {

namespace {

const QUrl kDialogUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/party/CreatePartyDialog.qml"));
const QUrl kToastUrl(QStringLiteral("qrc:/qt/qml/ZebNimo/party/PartyToast.qml"));

// Shared by the signal handler and the waiting coroutine, so it outlasts whichever goes first.
struct Answer {
  std::optional<bool> value;
  std::coroutine_handle<> waiter;
};

// Doesn't suspend when the answer is already there, so an answer given before the wait begins
// isn't lost.
struct AnswerAwaiter {
  std::shared_ptr<Answer> answer;
  bool await_ready() const noexcept { return answer->value.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { answer->waiter = h; }
  bool await_resume() const noexcept { return answer->value.value_or(false); }
};

// The dialog over the context's window; the answer is kept outside it, since
// a dialog torn down with its window answers from its destructor.
QCoro::Task<bool> askWithDialog(QPointer<QQuickItem> context,
                                CreatePartyDialogController* controller) {
  if (!context || !context->window()) co_return false;
  auto answer = std::make_shared<Answer>();
  QObject::connect(controller, &CreatePartyDialogController::finished, [answer](bool create) {
    if (answer->value) return;
    answer->value = create;
    // Resumes from the event loop, not inside the signal: the answer may come from the
    // controller's destructor, and the coroutine must not run in the middle of that. The exchange
    // empties the handle, so it is resumed at most once; if nobody waits yet, nothing happens
    // here.
    QTimer::singleShot(0, [answer]() {
      if (auto h = std::exchange(answer->waiter, {})) h.resume();
    });
  });
  QPointer<QObject> dialog = AppNavigator::createWithController(kDialogUrl, controller, context,
                                                                context->window()->contentItem());
  if (!dialog) co_return false;
  QMetaObject::invokeMethod(dialog.data(), "open");
  const bool create = co_await AnswerAwaiter{answer};
  AppNavigator::deleteWhenClosed(dialog);
  co_return create;
}

}  // namespace

// Only the starting values are cut to the limits; the setters store what they are given.
CreatePartyDialogController::CreatePartyDialogController(QString username, QString roomTitle,
                                                         QObject* parent)
    : ScreenController(parent),
      username_(username.left(PartyService::kMaxUsernameLength)),
      roomTitle_(roomTitle.left(kTitleLimit)) {}

// However the dialog goes away, the waiting coroutine gets an answer. After a real answer this
// does nothing.
CreatePartyDialogController::~CreatePartyDialogController() { answer(false); }

void CreatePartyDialogController::setUsername(const QString& v) {
  if (username_ == v) return;
  username_ = v;
  emit changed();
}

void CreatePartyDialogController::setRoomTitle(const QString& v) {
  if (roomTitle_ == v) return;
  roomTitle_ = v;
  emit changed();
}

void CreatePartyDialogController::setPublic(bool v) {
  if (isPublic_ == v) return;
  isPublic_ = v;
  emit changed();
}

QString CreatePartyDialogController::publicHint() const {
  return isPublic_ ? QStringLiteral("Cualquiera puede unirse con el código o desde Salas")
                   : QStringLiteral("Solo por código + aceptación del anfitrión");
}

void CreatePartyDialogController::answer(bool create) {
  if (answered_) return;
  // Set before the signal, so a handler that answers again is ignored.
  answered_ = true;
  emit finished(create);
}

PartyService::NewRoom CreatePartyDialogController::roomFor(const PlayerArgs& page,
                                                           const QString& roomTitle,
                                                           bool isPublic) {
  PartyService::NewRoom room;
  const QString title = roomTitle.trimmed();
  // A title of blanks only trims to nothing, and the room takes the title being played.
  room.title = title.isEmpty() ? page.title : title;
  room.contentId = page.contentId;
  room.repoId = page.repo.manifest.id;
  if (page.type) room.contentType = *page.type;
  room.poster = page.poster;
  room.backdrop = page.backdrop;
  room.season = page.season ? page.season : page.listSeason;
  room.episode = page.episode;
  room.language = page.preferredLanguage;
  room.isPublic = isPublic;
  return room;
}

// Arguments passed by value live in the coroutine's frame and survive its waits; the context is
// the caller's and may not. The hooks left empty are filled in here, so the code below calls them
// without checks.
QCoro::Task<std::optional<PartyRoom>> CreatePartyDialogController::show(QQuickItem* contextItem,
                                                                        PlayerArgs page,
                                                                        Hooks hooks) {
  QPointer<QQuickItem> context(contextItem);
  QPointer<PartyService> party = hooks.service ? hooks.service : &PartyService::instance();
  if (!hooks.notice)
    hooks.notice = [context](const QString& text) { showPartyToast(context, text); };
  if (!hooks.message)
    hooks.message = [context](const QString& text) { showPartyToast(context, text); };
  if (!hooks.focus)
    hooks.focus = [context]() {
      if (context) context->forceActiveFocus();
    };
  if (!hooks.open)
    hooks.open = [repo = page.repo](const PartyRoom& room) {
      pushPartyPlayer(room, repo, PartyPageMode::ReplaceTop);
    };
  if (!hooks.ask)
    hooks.ask = [context](CreatePartyDialogController* c) { return askWithDialog(context, c); };

  co_await party->init();
  // A service left without a backend still shows the dialog: creating the
  // room then says so.
  if (!context || !party) co_return std::nullopt;

  // A shown dialog owns its controller; one that never made it to the screen
  // is deleted here.
  QPointer<CreatePartyDialogController> dialog =
      new CreatePartyDialogController(party->username().value_or(QString()), page.title);
  const bool create = co_await hooks.ask(dialog.data());
  QString name;
  QString roomTitle;
  bool isPublic = true;
  // If the controller has gone by now, the blanks stand: an empty name leaves the stored one in
  // use, and an empty title becomes the page's.
  if (dialog) {
    name = dialog->username().trimmed();
    roomTitle = dialog->roomTitle().trimmed();
    isPublic = dialog->isPublic();
    if (!dialog->parent()) delete dialog.data();
  }
  if (!context) co_return std::nullopt;
  // Comes before the answer is looked at, so the player regains the keyboard after a cancel too.
  hooks.focus();
  if (!create) co_return std::nullopt;

  try {
    if (!name.isEmpty()) {
      co_await party->setUsername(name);
      if (!context || !party) co_return std::nullopt;
    }
    // Read back from the service, so a name stored earlier serves when the field was left empty.
    const std::optional<QString> known = party->username();
    if (!known || known->isEmpty()) {
      hooks.notice(kNoName);
      co_return std::nullopt;
    }
    const PartyRoom room = co_await party->createRoom(roomFor(page, roomTitle, isPublic));
    // The room already exists at this point, but with the player page gone it is neither opened
    // nor returned.
    if (!context) co_return std::nullopt;
    hooks.open(room);
    co_return room;
  } catch (...) {
    if (context) hooks.message(kFailed + ::zeb::errorText(std::current_exception()));
  }
  co_return std::nullopt;
}

void showPartyToast(QQuickItem* context, const QString& text, int ms) {
  if (!context || !context->window()) {
    logLine("Party", text);
    return;
  }
  // On the page of `context` (the top page when it is the page stack), so
  // it goes with that page; over the window when it lies in no page.
  QQuickItem* page = context;
  if (page->inherits("QQuickStackView")) page = page->property("currentItem").value<QQuickItem*>();
  // Climbs until the parent is the page stack: from a label in a column in a page, it stops at the
  // page. Outside a stack it ends at the root item, which has no parent, and the window's content
  // item is used instead.
  while (page && page->parentItem() && !page->parentItem()->inherits("QQuickStackView"))
    page = page->parentItem();
  if (!page || !page->parentItem()) page = context->window()->contentItem();
  QObject* toast = AppNavigator::createWithController(
      kToastUrl, nullptr, context, page,
      {{QStringLiteral("text"), text}, {QStringLiteral("duration"), ms}});
  // Made from C++, it would be C++'s: its own timer destroys it.
  if (toast) QQmlEngine::setObjectOwnership(toast, QQmlEngine::JavaScriptOwnership);
}

}  // namespace zeb
