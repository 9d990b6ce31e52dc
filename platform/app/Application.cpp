/*
 * Holds the process-wide Application behind its own mutex and tracks life-cycle flags (launched,
 * active, background, terminating). Each event method checks and updates the flags under m_mutex,
 * then releases the lock before deliver. deliver calls the delegate's matching method, if there is
 * one, and then posts the named notification on the default NotificationCenter. The lock is
 * released before any callback because std::mutex is not recursive: a delegate or observer that
 * queries the application would otherwise deadlock.
 */
#include "platform/app/Application.h"

#include <algorithm>

#include "platform/notifications/ApplicationNotifications.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/runtime/Immortal.h"

namespace platform {

namespace {
// g_shared is a reference into g_sharedSlot; every read and write of it goes through
// g_sharedMutex.
std::mutex g_sharedMutex;
platform::Immortal<std::shared_ptr<Application>> g_sharedSlot;
std::shared_ptr<Application>& g_shared = *g_sharedSlot;
}  // namespace

// Created lazily on first call. Concurrent first calls still create only one instance, because the
// check and the creation happen under the same lock.
std::shared_ptr<Application> Application::shared() {
  std::lock_guard<std::mutex> guard(g_sharedMutex);
  if (!g_shared) g_shared = std::make_shared<Application>();
  return g_shared;
}

void Application::setShared(std::shared_ptr<Application> application) {
  std::lock_guard<std::mutex> guard(g_sharedMutex);
  g_shared = std::move(application);
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_delegate;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_delegate = std::move(delegate);
}

void Application::setLaunchArguments(std::vector<std::string> arguments) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_arguments = std::move(arguments);
}

// A null argv yields an empty list. Null entries among the first argc are skipped rather than
// stored.
void Application::setLaunchArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  }
  setLaunchArguments(std::move(arguments));
}

std::vector<std::string> Application::launchArguments() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_arguments;
}

bool Application::hasLaunchArgument(std::string_view argument) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return std::find(m_arguments.begin(), m_arguments.end(), argument) != m_arguments.end();
}

// Acts at most once. A repeat call, or a call after terminate, returns before delivering anything.
void Application::finishLaunching(Dictionary launchOptions) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_launched || m_terminating) return;
    m_launched = true;
  }
  deliver(Event::DidFinishLaunching, std::move(launchOptions));
}

// Both flags change before any delivery, so a callback sees the new state. For example, a launched
// app in the background gets WillEnterForeground and then DidBecomeActive.
void Application::becomeActive() {
  bool fromBackground = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_launched || m_active || m_terminating) return;
    fromBackground = m_background;
    m_background = false;
    m_active = true;
  }
  if (fromBackground) deliver(Event::WillEnterForeground, {});
  deliver(Event::DidBecomeActive, {});
}

// m_active can only be set by becomeActive, which requires launch, so no launch check is needed
// here.
void Application::resignActive() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_active || m_terminating) return;
    m_active = false;
  }
  deliver(Event::WillResignActive, {});
}

// An active app is first told it resigns, then that it entered the background: two deliveries from
// one call.
void Application::enterBackground() {
  bool wasActive = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_launched || m_background || m_terminating) return;
    wasActive = m_active;
    m_active = false;
    m_background = true;
  }
  if (wasActive) deliver(Event::WillResignActive, {});
  deliver(Event::DidEnterBackground, {});
}

// Leaving the background does not make the app active; becomeActive must follow for
// DidBecomeActive.
void Application::enterForeground() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_background || m_terminating) return;
    m_background = false;
  }
  deliver(Event::WillEnterForeground, {});
}

// Every other event method returns early once m_terminating is set, so nothing is delivered after
// WillTerminate. The other flags keep their last values.
void Application::terminate() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_terminating) return;
    m_terminating = true;
  }
  deliver(Event::WillTerminate, {});
}

bool Application::hasFinishedLaunching() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_launched;
}

bool Application::isActive() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_active;
}

bool Application::isInBackground() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_background;
}

bool Application::isTerminating() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_terminating;
}

// The switch covers every enumerator, so name is never left null.
void Application::deliver(Event event, Dictionary userInfo) {
  const char* name = nullptr;
  switch (event) {
    case Event::DidFinishLaunching:
      name = kApplicationDidFinishLaunchingNotification;
      break;
    case Event::DidBecomeActive:
      name = kApplicationDidBecomeActiveNotification;
      break;
    case Event::WillResignActive:
      name = kApplicationWillResignActiveNotification;
      break;
    case Event::DidEnterBackground:
      name = kApplicationDidEnterBackgroundNotification;
      break;
    case Event::WillEnterForeground:
      name = kApplicationWillEnterForegroundNotification;
      break;
    case Event::WillTerminate:
      name = kApplicationWillTerminateNotification;
      break;
  }
  // Receivers can get the application back typed when it is shared-owned.
  NotificationObject object =
      weak_from_this().expired() ? NotificationObject(this) : NotificationObject(shared_from_this());
  Notification notification{name, std::move(object), std::move(userInfo), {}};

  // delegate() copies the pointer under the lock. The call then runs unlocked and keeps that
  // delegate alive even if setDelegate replaces it meanwhile.
  if (auto target = delegate()) {
    switch (event) {
      case Event::DidFinishLaunching:
        target->applicationDidFinishLaunching(notification);
        break;
      case Event::DidBecomeActive:
        target->applicationDidBecomeActive(notification);
        break;
      case Event::WillResignActive:
        target->applicationWillResignActive(notification);
        break;
      case Event::WillTerminate:
        target->applicationWillTerminate(notification);
        break;
      case Event::DidEnterBackground:
      case Event::WillEnterForeground:
        break;
    }
  }
  // Posted after the delegate call for every event, including the background events that have no
  // delegate method.
  NotificationCenter::defaultCenter().post(notification);
}

}  // namespace platform
