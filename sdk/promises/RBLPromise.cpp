// Core of RBLPromise: state, settling, observation, chaining, the default
// queue and the process-wide group.
#include "sdk/promises/RBLPromise.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/values/Exception.h"
#include "sdk/promises/internal/Resolve.h"

using platform::Error;
using platform::Value;

namespace {

// This guards the default queue slot, so a read and a replacement never overlap.
std::mutex g_defaultQueueMutex;

platform::DispatchQueue& defaultQueueSlot() {
  // The slot is heap-allocated and never freed, so it outlives static destruction. It holds the
  // main queue until setDefaultDispatchQueue replaces it.
  static platform::DispatchQueue* queue = new platform::DispatchQueue(platform::mainQueue());
  return *queue;
}

}  // namespace

RBLPromise::RBLPromise(Passkey, State state, Value value, std::optional<Error> error)
    : m_state(state), m_value(std::move(value)), m_error(std::move(error)) {
  // A pending promise counts once in the group. That count is released by the first settle or, if
  // the promise is never settled, by the destructor. A promise created already settled never
  // enters.
  if (m_state == State::Pending) dispatchGroup().enter();
}

RBLPromise::~RBLPromise() {
  // Nobody else holds the promise any more: no lock needed.
  if (m_state == State::Pending) dispatchGroup().leave();
}

RBLPromisePtr RBLPromise::pendingPromise() {
  return std::make_shared<RBLPromise>(Passkey{}, State::Pending, Value(), std::nullopt);
}

// A resolution holding an error yields a rejected promise; anything else becomes the stored value.
RBLPromisePtr RBLPromise::resolvedWith(RBLResolution resolution) {
  if (const Error* error = resolution.error()) {
    return std::make_shared<RBLPromise>(Passkey{}, State::Rejected, Value(), *error);
  }
  return std::make_shared<RBLPromise>(Passkey{}, State::Fulfilled, resolution.toValue(), std::nullopt);
}

// These two return callables for the block-property style of call.
std::function<RBLPromisePtr()> RBLPromise::pending() {
  return [] { return pendingPromise(); };
}

RBLPromise::Property<RBLResolution> RBLPromise::resolved() {
  return [](RBLResolution resolution) { return resolvedWith(std::move(resolution)); };
}

void RBLPromise::fulfill(RBLResolution value) {
  // An error inside the resolution rejects, so fulfill(RBLResolution(error)) ends Rejected.
  if (const Error* error = value.error()) {
    settle(State::Rejected, Value(), *error);
  } else {
    settle(State::Fulfilled, value.toValue(), std::nullopt);
  }
}

void RBLPromise::reject(Error error) { settle(State::Rejected, Value(), std::move(error)); }

void RBLPromise::settle(State state, Value value, std::optional<Error> error) {
  std::vector<Observer> observers;
  std::vector<std::shared_ptr<const void>> pendingObjects;
  {
    std::lock_guard lock(m_mutex);
    // Only the first settle gets past this point. Later calls change nothing and do not leave the
    // group a second time.
    if (m_state != State::Pending) return;
    m_state = state;
    m_value = std::move(value);
    m_error = std::move(error);
    pendingObjects.swap(m_pendingObjects);
    // Observers only queue work (each entering the group first), so no user
    // code runs under the lock and the group never reads empty in between.
    for (const Observer& observer : m_observers) observer(m_state, m_value, m_error);
    // Swapping into locals frees the observer closures and pending objects after the lock is
    // released and the group has been left.
    observers.swap(m_observers);
  }
  dispatchGroup().leave();
  // observers and pendingObjects (and whatever they hold) go here, unlocked.
}

RBLPromise::State RBLPromise::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

Value RBLPromise::value() const {
  std::lock_guard lock(m_mutex);
  return m_value;
}

std::optional<Error> RBLPromise::error() const {
  std::lock_guard lock(m_mutex);
  return m_error;
}

// An empty object raises invalid parameter. Once the promise is settled, the object is dropped at
// once rather than stored.
void RBLPromise::addPendingObject(std::shared_ptr<const void> object) {
  if (!object) platform::Exception::invalidParameter("object");
  std::lock_guard lock(m_mutex);
  if (m_state == State::Pending) m_pendingObjects.push_back(std::move(object));
}

std::string RBLPromise::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string head = "<RBLPromise " + std::string(address) + ">";
  std::lock_guard lock(m_mutex);
  switch (m_state) {
    case State::Fulfilled:
      return head + " Fulfilled: " + m_value.description();
    case State::Rejected:
      // Every path that sets Rejected (reject, fulfill with an error, resolvedWith with an error)
      // also stores an error, so m_error is set here.
      return head + " Rejected: " + m_error->description();
    case State::Pending:
      break;
  }
  return head + " Pending";
}

void RBLPromise::observeOnQueue(const Queue& queue, RBLFulfillObserver onFulfill, RBLRejectObserver onReject) {
  if (!onFulfill) platform::Exception::invalidParameter("onFulfill");
  if (!onReject) platform::Exception::invalidParameter("onReject");
  struct Callbacks {
    RBLFulfillObserver onFulfill;
    RBLRejectObserver onReject;
  };
  // Both blocks share one const holder, so each queued task copies a pointer rather than the two
  // functions.
  auto callbacks = std::make_shared<const Callbacks>(Callbacks{std::move(onFulfill), std::move(onReject)});
  auto deliver = [queue, callbacks = std::move(callbacks)](State state, const Value& value,
                                                           const std::optional<Error>& error) {
    // async enters the group for each queued task, and the task runs only the branch matching the
    // settled state. Pending never reaches here, because deliver is called only after settling.
    dispatchGroup().async(queue, [callbacks, state, value, error] {
      if (state == State::Fulfilled) {
        callbacks->onFulfill(value);
      } else if (state == State::Rejected) {
        callbacks->onReject(*error);
      }
    });
  };
  // Checking the state and registering under one lock means settle cannot slip in between, so an
  // observer is never lost. When the promise is already settled, deliver only queues work; nothing
  // runs inside this call.
  std::lock_guard lock(m_mutex);
  if (m_state == State::Pending) {
    m_observers.push_back(std::move(deliver));
  } else {
    deliver(m_state, m_value, m_error);
  }
}

namespace rbl_internal {

void resolveFollowing(const RBLPromisePtr& result, const platform::DispatchQueue& queue, RBLResolution x) {
  // If x is a promise, result copies that promise's outcome, observed on the same queue. Otherwise
  // fulfill settles result, and an error rejects it.
  if (const RBLPromisePtr* inner = x.promise()) {
    (*inner)->observeOnQueue(
        queue, [result](const Value& value) { result->fulfill(value); },
        [result](const Error& error) { result->reject(error); });
  } else {
    result->fulfill(std::move(x));
  }
}

}  // namespace rbl_internal

RBLPromisePtr RBLPromise::chainOnQueue(const Queue& queue, RBLThenBlock chainedFulfill, RBLRecoverBlock chainedReject) {
  // The lambdas capture result, which keeps it alive until this promise's outcome arrives. An
  // empty block passes the value or error through unchanged.
  RBLPromisePtr result = pendingPromise();
  observeOnQueue(
      queue,
      [queue, result, chainedFulfill = std::move(chainedFulfill)](const Value& value) {
        rbl_internal::resolveFollowing(result, queue, chainedFulfill ? chainedFulfill(value) : RBLResolution(value));
      },
      [queue, result, chainedReject = std::move(chainedReject)](const Error& error) {
        rbl_internal::resolveFollowing(result, queue, chainedReject ? chainedReject(error) : RBLResolution(error));
      });
  return result;
}

RBLPromise::Queue RBLPromise::defaultDispatchQueue() {
  std::lock_guard lock(g_defaultQueueMutex);
  // A copy is returned under the lock. Callbacks already registered keep the queue they captured.
  return defaultQueueSlot();
}

void RBLPromise::setDefaultDispatchQueue(const Queue& queue) {
  std::lock_guard lock(g_defaultQueueMutex);
  defaultQueueSlot() = queue;
}

const platform::Group& RBLPromise::dispatchGroup() {
  static platform::Group* group = new platform::Group();  // never released: used until exit
  return *group;
}

Value RBLPromise::errorAsValue(Error error) {
  // The error is wrapped as an opaque value tagged "Error". errorFromValue gives nullopt for any
  // value that does not hold one.
  return Value::opaque(std::make_shared<Error>(std::move(error)), "Error");
}

std::optional<Error> RBLPromise::errorFromValue(const Value& value) {
  if (auto error = value.asOpaque<Error>()) return *error;
  return std::nullopt;
}

bool RBLPromiseWaitUntilIdle(double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  // A non-positive timeout sets the deadline to now, and the 1e9 s cap keeps the duration
  // conversion in range. For example, with a timeout of -3, a group still busy after the first 10
  // ms wait makes the function return false.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                           timeoutSeconds > 0 ? std::min(timeoutSeconds, 1e9) : 0.0));
  const platform::Group& group = RBLPromise::dispatchGroup();
  // wait returns true while the group still has members after 10 ms, so the loop ends only once
  // the group is idle.
  while (group.wait(0.01)) {
    if (Clock::now() >= deadline) return false;
    // On the main thread the main queue is pumped instead of sleeping. Callbacks queued there
    // could not otherwise run, and the group would never empty.
    if (platform::isMainThread()) {
      platform::MainQueue::runFor(0.01);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}
