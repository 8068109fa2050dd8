/*
 * Turns the messenger's callback into something a coroutine can await. call() sends the message
 * and waits on a state it shares with the callback; invoke() builds on it and throws the error
 * instead of returning it.
 */
#include "core/platform_channel.h"

#include "nimo/messenger.h"

#include <coroutine>
#include <memory>

namespace zeb {

namespace {

struct CallState {
  bool done = false;
  nimo::ChannelReply reply;
  std::coroutine_handle<> waiter;
};

// Holds a plain pointer: the shared state outlives the awaiter.
struct CallAwaiter {
  CallState* state;
  // True when the reply came during send() itself; the coroutine then goes on without suspending.
  bool await_ready() const noexcept { return state->done; }
  void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
  void await_resume() noexcept {}
};

}  // namespace

QCoro::Task<ChannelOutcome> PlatformChannel::call(const QString& method,
                                                  const QVariant& arguments) const {
  auto state = std::make_shared<CallState>();
  nimo::Messenger::instance().send(name_, method, arguments, [state](nimo::ChannelReply reply) {
    state->reply = std::move(reply);
    // Reply and flag are set before the resume, which runs the waiting coroutine at once, inside
    // this callback.
    state->done = true;
    if (auto h = state->waiter) {
      state->waiter = nullptr;
      h.resume();
    }
  });
  co_await CallAwaiter{state.get()};
  nimo::ChannelReply reply = std::move(state->reply);
  ChannelOutcome out;
  if (reply.ok)
    out.value = std::move(reply.value);
  else
    out.error.emplace(reply.errorCode, reply.errorMessage);
  co_return out;
}

QCoro::Task<QVariant> PlatformChannel::invoke(const QString& method,
                                              const QVariant& arguments) const {
  ChannelOutcome out = co_await call(method, arguments);
  if (out.error) throw *out.error;
  co_return std::move(out.value);
}

}  // namespace zeb
