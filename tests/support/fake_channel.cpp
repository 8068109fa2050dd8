/*
 * Holds a named channel's handler for its own lifetime and logs each call before looking up the
 * reply, an error winning over an answer.
 */
#include "support/fake_channel.h"

namespace zeb::test {

FakeChannel::FakeChannel(QString name) : name_(std::move(name)) {
  nimo::Messenger::instance().setHandler(
      name_, [this](const nimo::MethodCall& call, std::shared_ptr<nimo::MethodResult> result) {
        calls_.append({call.method, call.arguments});
        if (failures_.contains(call.method))
          result->error(failures_.value(call.method), QStringLiteral("fake failure"));
        else
          result->success(answers_.value(call.method));
      });
}

// The handler captured `this`, so an empty one must replace it before the members go.
FakeChannel::~FakeChannel() { nimo::Messenger::instance().setHandler(name_, {}); }

QStringList FakeChannel::methods() const {
  QStringList out;
  for (const auto& c : calls_) out << c.first;
  return out;
}

}  // namespace zeb::test
