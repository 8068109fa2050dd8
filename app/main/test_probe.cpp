/*
 * Answers a test's questions about the running window over a local socket. A probe, owned by the
 * window, filters the window's events to count input and serves each connected client line by
 * line: a JSON question is parsed, passed to state, find or at, and the answer written back as one
 * line. All three walk the visible item tree from the window's content item and measure items by
 * the part that really shows. Nothing is cached between questions except the input counters and
 * the name of the last press's holder.
 */
#include "main/test_probe.h"

#include "core/test_hooks.h"
// Tests only: the installed program carries none of it.
#if ZEB_HOOKS

#include "core/navigation/app_navigator.h"
#include "repo/player/player_timings.h"

#include <QEvent>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QPointerEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <functional>

namespace zeb {

namespace {

// What of `item` shows inside the window and every clipping item around it,
// in window coordinates (empty when nothing does), and how opaque it is.
struct Shown {
  QRectF rect;
  qreal opacity = 1;
};
Shown shown(const QQuickItem* item) {
  if (!item->isVisible() || item->width() <= 0 || item->height() <= 0) return {};
  Shown out{item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))};
  for (const QQuickItem* p = item; p; p = p->parentItem()) {
    out.opacity *= p->opacity();
    // The item's own clip is passed over: it bounds the children, and the rectangle already ends
    // at the item's edges.
    if (p->clip() && p != item)
      out.rect &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
  }
  if (QQuickWindow* w = item->window()) out.rect &= QRectF(0, 0, w->width(), w->height());
  // Nearly transparent counts as hidden. Callers recognise a hidden item by its empty rectangle,
  // so every refusal here returns the default.
  if (out.opacity <= 0.01 || out.rect.isEmpty()) return {};
  return out;
}
QRectF shownRect(const QQuickItem* item) { return shown(item).rect; }

QJsonObject rectJson(const QString& name, const QRectF& r) {
  return {{"name", name}, {"x", r.x()}, {"y", r.y()}, {"w", r.width()}, {"h", r.height()}};
}

// Children in drawing order.
QList<QQuickItem*> drawnChildren(const QQuickItem* item) {
  QList<QQuickItem*> children = item->childItems();
  // The sort must be stable: siblings with equal z are painted in child order, and the answers
  // promise drawing order.
  std::stable_sort(children.begin(), children.end(),
                   [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
  return children;
}

// Visits the parent before its children, and an invisible item ends the walk for its whole
// subtree.
void walk(QQuickItem* item, const std::function<void(QQuickItem*)>& visit) {
  if (!item->isVisible()) return;
  visit(item);
  for (QQuickItem* child : drawnChildren(item)) walk(child, visit);
}

// The texts shown inside `item`, joined.
QString textsOf(QQuickItem* item) {
  QStringList out;
  walk(item, [&out](QQuickItem* i) {
    if (!i->inherits("QQuickText")) return;
    const QString t = i->property("text").toString();
    if (!t.isEmpty()) out << t;
  });
  return out.join(QLatin1Char(' '));
}

// The pages on the application's stack, the first at the bottom.
QList<QQuickItem*> stackPages(QQuickItem* stack) {
  QList<QQuickItem*> pages;
  // The stack's pages are reached by calling its get method through the QML engine, once per index
  // up to depth. A stack without an engine gives no pages. An entry that is no item stays in the
  // list as null, so positions still match the stack's indexes and callers must check for null.
  QQmlEngine* engine = stack ? qmlEngine(stack) : nullptr;
  if (!engine) return pages;
  QJSValue view = engine->newQObject(stack);
  QJSValue get = view.property(QStringLiteral("get"));
  const int depth = stack->property("depth").toInt();
  for (int i = 0; i < depth; ++i)
    pages << qobject_cast<QQuickItem*>(get.callWithInstance(view, {i}).toQObject());
  return pages;
}

// A popup's own item in the overlay (a popup is no item itself).
QQuickItem* popupItem(QObject* popup) {
  auto* content = popup->property("contentItem").value<QQuickItem*>();
  return content ? content->parentItem() : nullptr;
}

// The first named item at or around a grabber (an item, or a pointer
// handler whose parent is its item).
QString namedOwner(QObject* grabber) {
  auto* item = qobject_cast<QQuickItem*>(grabber);
  if (!item && grabber) item = qobject_cast<QQuickItem*>(grabber->parent());
  for (; item; item = item->parentItem())
    if (!item->objectName().isEmpty()) return item->objectName();
  return {};
}

// Lives as a child of the window it watches, so it and its server go when the window does.
class Probe : public QObject {
 public:
  Probe(QQuickWindow* window, const QString& path) : QObject(window), window_(window) {
    window->installEventFilter(this);
    // A socket file left behind by a run that crashed would make listen fail.
    QLocalServer::removeServer(path);
    server_.listen(path);
    connect(&server_, &QLocalServer::newConnection, this, [this]() {
      // One signal may stand for several waiting connections, so the queue is emptied.
      while (QLocalSocket* s = server_.nextPendingConnection()) {
        s->setParent(this);
        connect(s, &QLocalSocket::readyRead, this, [this, s]() { serve(s); });
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }

  // Counted as the window receives them, so a test knows its input has
  // arrived before it asks what the input did.
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonRelease: {
        ++releases_;
        // Until this release the point is held by whatever took its press.
        auto* pointer = static_cast<QPointerEvent*>(event);
        if (pointer->pointCount() > 0)
          pressedBy_ = namedOwner(pointer->exclusiveGrabber(pointer->point(0)));
        break;
      }
      case QEvent::KeyPress:
        ++keys_;
        break;
      case QEvent::Wheel:
        ++wheels_;
        break;
      default:
        break;
    }
    // The base returns false, so the event goes on to the window: the probe only observes.
    return QObject::eventFilter(watched, event);
  }

 private:
  void serve(QLocalSocket* socket) {
    // Only whole lines are taken; a partial one stays in the socket's buffer until more data
    // arrives. A malformed line or unknown op is answered with {}, which keeps questions and
    // answers paired.
    while (socket->canReadLine()) {
      const QJsonObject ask = QJsonDocument::fromJson(socket->readLine()).object();
      const QString op = ask.value("op").toString();
      QJsonObject answer;
      if (window_ && op == QLatin1String("state"))
        answer = state(ask);
      else if (window_ && op == QLatin1String("find"))
        answer = find(ask.value("name").toString(), ask.value("prefix").toBool());
      else if (window_ && op == QLatin1String("at"))
        answer = at(QPointF(ask.value("x").toDouble(), ask.value("y").toDouble()));
      socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
    }
  }

  // Collects everything in one pass on the GUI thread, so the parts of an answer describe the same
  // moment. Without a top page, or when it has no controller, props stays empty.
  QJsonObject state(const QJsonObject& ask) {
    QQuickItem* stack = AppNavigator::instance().stackView();
    const QList<QQuickItem*> pages = stackPages(stack);
    QJsonObject out;
    out["depth"] = int(pages.size());
    out["busy"] = stack && stack->property("busy").toBool();
    QJsonArray names;
    for (QQuickItem* p : pages) names << (p ? p->objectName() : QString());
    out["pages"] = names;

    QJsonArray popups;
    bool sliding = false;
    for (QObject* p : AppNavigator::backPopups(stack)) {
      popups << p->objectName();
      // A popup listed but not yet fully opened is still in its transition, which later counts as
      // moving.
      sliding = sliding || !p->property("opened").toBool();
    }
    out["popups"] = popups;

    QQuickItem* top = pages.isEmpty() ? nullptr : pages.last();
    QObject* controller = top ? top->property("controller").value<QObject*>() : nullptr;
    out["inputs"] = QJsonObject{{"releases", releases_}, {"keys", keys_}, {"wheels", wheels_}};
    out["pressedBy"] = pressedBy_;
    QJsonObject props;
    for (const QJsonValue& v : ask.value("props").toArray()) {
      // "a.b": the property b of the object in the controller's property a.
      QObject* owner = controller;
      const QStringList path = v.toString().split(QLatin1Char('.'));
      // For "a.b" the path has two parts: the loop runs once, replacing the controller by the
      // object in a, and b is read after it. For a plain "a" the loop doesn't run. A null object
      // on the way leaves the value invalid, and the name is omitted.
      for (int i = 0; owner && i + 1 < path.size(); ++i)
        owner = owner->property(path[i].toUtf8().constData()).value<QObject*>();
      const QVariant value = owner ? owner->property(path.last().toUtf8().constData()) : QVariant();
      if (!value.isValid()) continue;
      props[v.toString()] = value.metaType().flags() & QMetaType::IsEnumeration
                                ? QJsonValue(value.toInt())
                                : QJsonValue::fromVariant(value);
    }
    out["props"] = props;

    QStringList wanted;
    for (const QJsonValue& v : ask.value("transients").toArray()) wanted << v.toString();
    QJsonArray transients;
    const auto addTransient = [&](const QString& name, QQuickItem* item) {
      const QRectF r = shownRect(item);
      if (r.isEmpty()) return;
      QJsonObject t = rectJson(name, r);
      t["text"] = textsOf(item);
      int page = -1;
      // Climbs from the item until an ancestor is one of the stack's pages; indexOf gives -1 for
      // the others, which keeps the climb going. An item in the popup overlay meets no page and
      // stays at -1.
      for (QQuickItem* p = item; p && page < 0; p = p->parentItem()) page = int(pages.indexOf(p));
      t["page"] = page;
      transients << t;
    };
    walk(window_->contentItem(), [&](QQuickItem* item) {
      if (wanted.contains(item->objectName())) addTransient(item->objectName(), item);
      // A popup isn't among the child items, so the walk can't meet it; it is looked for among the
      // QObject children of each visited item. The popup supplies the name, its item in the
      // overlay the rectangle.
      for (QObject* child : item->children())
        if (child->inherits("QQuickPopup") && wanted.contains(child->objectName()) &&
            child->property("visible").toBool())
          if (QQuickItem* shown = popupItem(child)) addTransient(child->objectName(), shown);
    });
    out["transients"] = transients;

    QJsonObject scrolls;
    bool moving = false;
    if (top)
      walk(top, [&](QQuickItem* item) {
        if (!item->inherits("QQuickFlickable") || shownRect(item).isEmpty()) return;
        // Read before the name and height checks, so an unnamed list in motion also counts as
        // moving.
        moving = moving || item->property("moving").toBool();
        if (item->objectName().isEmpty()) return;
        // The extra pixel absorbs rounding: content 600.5 high in a view of 600 doesn't count as
        // scrollable.
        if (item->property("contentHeight").toReal() <= item->height() + 1) return;
        QString key = item->objectName();
        // Keeps equal names apart: three views called "list" become "list", "list#2" and "list#3",
        // in drawing order.
        for (int n = 2; scrolls.contains(key); ++n)
          key = item->objectName() + '#' + QString::number(n);
        scrolls[key] = item->property("contentY").toReal();
      });
    out["scrolls"] = scrolls;
    out["moving"] = moving || sliding;

    QQuickItem* focus = window_->activeFocusItem();
    out["focus"] = !focus ? QString()
                   : focus->objectName().isEmpty()
                       ? QString::fromLatin1(focus->metaObject()->className())
                       : focus->objectName();
    return out;
  }

  QJsonObject find(const QString& name, bool prefix) {
    QJsonArray items;
    // Unnamed items never match, so an empty name with prefix set finds every shown item that has
    // a name.
    const auto matches = [&](const QString& n) {
      return !n.isEmpty() && (prefix ? n.startsWith(name) : n == name);
    };
    const auto add = [&items](const QString& n, const QQuickItem* item) {
      const Shown s = shown(item);
      if (s.rect.isEmpty()) return;
      QJsonObject o = rectJson(n, s.rect);
      o["opacity"] = s.opacity;
      items << o;
    };
    walk(window_->contentItem(), [&](QQuickItem* item) {
      if (matches(item->objectName())) add(item->objectName(), item);
      for (QObject* child : item->children())
        if (child->inherits("QQuickPopup") && matches(child->objectName()) &&
            child->property("visible").toBool())
          if (QQuickItem* popup = popupItem(child)) add(child->objectName(), popup);
    });
    return {{"items", items}};
  }

  // Points on an item's edge count as inside. A hidden item has an empty rectangle, which contains
  // no point.
  QJsonObject at(const QPointF& point) {
    QJsonArray names;
    walk(window_->contentItem(), [&](QQuickItem* item) {
      if (item->objectName().isEmpty()) return;
      if (shownRect(item).contains(point)) names << item->objectName();
    });
    return {{"names", names}};
  }

  QPointer<QQuickWindow> window_;
  QLocalServer server_;
  // Running totals, never reset: a test compares the values before and after its input.
  int releases_ = 0, keys_ = 0, wheels_ = 0;
  QString pressedBy_;  // the named item that took the last press
};

}  // namespace

void startTestProbeIfAsked(QQuickWindow* window) {
  const QString path = qEnvironmentVariable("ZEB_TEST_PROBE");
  if (path.isEmpty() || !window) return;
  // The player's controls hide this long after the pointer last moved: a
  // test's questions between a move and its press must not race the 3 s.
  bool ok = false;
  const int hideMs = qEnvironmentVariableIntValue("ZEB_TEST_PLAYER_HIDE_MS", &ok);
  // Changes the timing for the whole process, and only for a positive whole number; otherwise the
  // usual delay stays.
  if (ok && hideMs > 0) playerTimings().hideMs = hideMs;
  // The pointer isn't kept: the window, as parent, deletes the probe.
  new Probe(window, path);
}

}  // namespace zeb

#endif  // ZEB_HOOKS
