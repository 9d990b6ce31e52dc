/*
 * Keeps observers, each a handler with optional name, object, owner and queue filters, and
 * delivers each posted notification to the matching ones in registration order. The list lives in
 * a State held by shared pointer, so removal cancellables and NotificationQueue keep only weak
 * references and do nothing once the centre is gone. post copies the list under the mutex and
 * calls handlers outside it, so handlers may add or remove observers; an atomic removed flag makes
 * a removal take effect within a delivery already under way, while additions wait for the next
 * post.
 */
#include "platform/notifications/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/notifications/NotificationQueue.h"

namespace platform {

namespace {

// removed is atomic because remove() sets it under the mutex while post() on other threads reads
// it without the lock.
struct Observer {
  uint64_t id = 0;
  ObserverOptions options;
  bool weakOwner = false;
  NotificationHandler handler;
  std::atomic<bool> removed{false};

  // An empty name or a null object filter matches anything; objects compare by identity(), so a
  // filter given as a base-class pointer still matches the derived object.
  bool matches(const Notification& notification) const {
    if (!options.name.empty() && options.name != notification.name) return false;
    if (options.object && options.object.identity() != notification.object.identity()) return false;
    return true;
  }
};

// True for a weak_ptr that was given an owner (expired or not).
bool wasAssigned(const std::weak_ptr<void>& owner) {
  // A weak_ptr never given an owner shares no control block with an empty weak_ptr, so neither
  // orders before the other; any assigned one, even expired, does.
  return owner.owner_before(std::weak_ptr<void>{}) || std::weak_ptr<void>{}.owner_before(owner);
}

}  // namespace

struct NotificationCenter::State {
  mutable std::mutex mutex;
  uint64_t nextId = 1;
  std::vector<std::shared_ptr<Observer>> observers;  // registration order

  // Marks and unlinks every observer matching `which`.
  template <class Which>
  void remove(Which which) {
    // Declared before the lock, so it is destroyed after the unlock and the handlers' captures are
    // released outside the mutex.
    std::vector<std::shared_ptr<Observer>> dropped;  // handlers released outside the lock
    std::lock_guard lock(mutex);
    auto end = std::stable_partition(observers.begin(), observers.end(),
                                     [&](const std::shared_ptr<Observer>& o) { return !which(*o); });
    for (auto it = end; it != observers.end(); ++it) {
      (*it)->removed = true;
      dropped.push_back(std::move(*it));
    }
    observers.erase(end, observers.end());
  }

  void post(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
      std::lock_guard lock(mutex);
      snapshot = observers;
    }
    bool sawDeadOwner = false;
    for (const std::shared_ptr<Observer>& observer : snapshot) {
      if (observer->removed || !observer->matches(notification)) continue;
      std::shared_ptr<void> owner;
      if (observer->weakOwner) {
        owner = observer->options.owner.lock();
        if (!owner) {
          observer->removed = true;
          sawDeadOwner = true;
          continue;
        }
      }
      // An observer already on its queue is called inline; otherwise the call is sent to that
      // queue asynchronously.
      if (observer->options.queue && !observer->options.queue->isCurrent()) {
        // Re-checked on the queue: the observer may be removed or its owner
        // gone by the time the task runs.
        std::weak_ptr<Observer> weakObserver = observer;
        std::weak_ptr<void> weakOwner = observer->options.owner;
        bool needsOwner = observer->weakOwner;
        observer->options.queue->async([weakObserver, weakOwner, needsOwner, notification] {
          std::shared_ptr<Observer> target = weakObserver.lock();
          if (!target || target->removed) return;
          std::shared_ptr<void> keepAlive = weakOwner.lock();
          if (needsOwner && !keepAlive) return;
          target->handler(notification);
        });
        continue;
      }
      observer->handler(notification);
    }
    // Dead-owner observers are unlinked once, after the loop, through remove(), so their handlers
    // are released outside the lock.
    if (sawDeadOwner) remove([](const Observer& o) { return o.removed.load(); });
  }
};

NotificationCenter::NotificationCenter() : m_state(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();  // never destroyed: used until exit
  return *center;
}

ObserverToken NotificationCenter::addObserver(ObserverOptions options, NotificationHandler handler) {
  if (!handler) return {};
  auto observer = std::make_shared<Observer>();
  // Tells an observer with no owner apart from one whose owner has already expired; the latter is
  // refused with an empty token.
  observer->weakOwner = wasAssigned(options.owner);
  if (observer->weakOwner && options.owner.expired()) return {};  // the owner is already gone
  if (!options.ownerIdentity && observer->weakOwner) options.ownerIdentity = options.owner.lock().get();
  observer->options = std::move(options);
  observer->handler = std::move(handler);
  std::lock_guard lock(m_state->mutex);
  observer->id = m_state->nextId++;
  m_state->observers.push_back(observer);
  return ObserverToken{observer->id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
  if (!token) return;
  m_state->remove([&](const Observer& o) { return o.id == token.id; });
}

// A null owner removes nothing; an empty name removes every observer of that owner.
void NotificationCenter::removeObserversOf(const void* owner, std::string_view name) {
  if (!owner) return;
  m_state->remove(
      [&](const Observer& o) { return o.options.ownerIdentity == owner && (name.empty() || o.options.name == name); });
}

// The Cancellable holds the state weakly and, when run, removes the observer only if the centre
// still exists.
Cancellable NotificationCenter::removal(ObserverToken token) {
  std::weak_ptr<State> weakState = m_state;
  return Cancellable([weakState, token] {
    if (std::shared_ptr<State> state = weakState.lock()) {
      state->remove([&](const Observer& o) { return o.id == token.id; });
    }
  });
}

void NotificationCenter::post(const Notification& notification) { m_state->post(notification); }

// Includes observers whose owner has died but that no post has swept yet.
size_t NotificationCenter::observerCount() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->observers.size();
}

NotificationQueue::NotificationQueue(NotificationCenter& center) : m_center(center.m_state) {}

NotificationQueue& NotificationQueue::defaultQueue() {
  static NotificationQueue* queue = new NotificationQueue(NotificationCenter::defaultCenter());
  return *queue;
}

// Now posts at once on the calling thread; any other style defers to the main queue, and the
// centre is looked up only when that task runs.
void NotificationQueue::enqueue(Notification notification, PostingStyle style) {
  if (style == PostingStyle::Now) {
    if (std::shared_ptr<NotificationCenter::State> center = m_center.lock()) center->post(notification);
    return;
  }
  mainQueue().async([weakCenter = m_center, notification = std::move(notification)] {
    if (std::shared_ptr<NotificationCenter::State> center = weakCenter.lock()) center->post(notification);
  });
}

}  // namespace platform
