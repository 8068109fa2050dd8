// A controller's properties in groups, each with its own change signal.
// Where the controller only knows that something may have changed, notify()
// reads every group and emits the signals of those whose values differ from
// what was last announced, so a binding is evaluated again only when the
// group it reads has changed.
//
//   groups_.add([this] { return QVariantList{roomTitle(), roomCode()}; },
//               [this] { emit roomChanged(); });
//   ...
//   groups_.notify();
#pragma once

#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

namespace zeb {

class ChangeGroups {
 public:
  using Read = std::function<QVariantList()>;
  using Announce = std::function<void()>;

  ChangeGroups() = default;
  ChangeGroups(const ChangeGroups&) = delete;
  ChangeGroups& operator=(const ChangeGroups&) = delete;
  ~ChangeGroups() { *alive_ = false; }

  // Its values are read now: a change is counted from here.
  void add(Read read, Announce announce);
  // A group announced by one of `owner`'s signals.
  template <typename Owner>
  void add(Read read, Owner* owner, void (Owner::*signal)()) {
    add(std::move(read), [owner, signal] { (owner->*signal)(); });
  }
  // A handler of an announcement may end the controller (and these groups).
  void notify();

 private:
  struct Group {
    Read read;
    Announce announce;
    QVariantList last;
  };
  std::vector<Group> groups_;
  bool notifying_ = false, again_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zeb
