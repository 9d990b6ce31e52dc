/*
 * Connects the messaging facade to application-delegate and user-notification callbacks.
 * sharedProxy lazily makes one shared instance. swizzleMethodsIfPossible registers that instance
 * as an app-delegate interceptor and then attaches it to the current notification centre. There it
 * tracks the delegate, records in m_swizzledSelectors which of the two callbacks that delegate
 * has, and installs a hook that forwards a notification only for a recorded callback. One mutex
 * guards the state, and calls into the swizzler or the centre happen outside it.
 */
#include "sdk/messaging/RIRMessagingRemoteNotificationsProxy.h"

#include <any>

#include "platform/runtime/ClassRegistry.h"
#include "sdk/messaging/RIRMessaging.h"
#include "sdk/utilities/ZULAppDelegateSwizzler.h"

namespace {

// Process-wide objects here are never destroyed: work still running while the
// process exits (queued blocks, destructors of other statics) may use them.

std::mutex& sharedMutex() {
  static auto* const mutex = new std::mutex();
  return *mutex;
}

// Holds the instance sharedProxy returns; read and replaced only under sharedMutex().
std::shared_ptr<RIRMessagingRemoteNotificationsProxy>& sharedSlot() {
  static auto* const proxy = new std::shared_ptr<RIRMessagingRemoteNotificationsProxy>();
  return *proxy;
}

void passToMessaging(const platform::UserNotification& notification) {
  // With no messaging instance the notification is dropped.
  if (std::shared_ptr<RIRMessaging> messaging = RIRMessaging::messaging()) {
    messaging->appDidReceiveMessage(notification.request.content.userInfo);
  }
}

// The device token as the application delegate received it.
std::optional<platform::Bytes> deviceTokenArgument(const std::any& argument) {
  // Three argument forms are accepted: raw bytes, a string taken byte for byte, or a value holding
  // data; any other form yields nullopt and the method does nothing.
  if (const auto* bytes = std::any_cast<platform::Bytes>(&argument)) return *bytes;
  if (const auto* text = std::any_cast<std::string>(&argument)) return platform::Bytes(text->begin(), text->end());
  if (const auto* value = std::any_cast<platform::Value>(&argument)) {
    if (const platform::Bytes* data = value->asData()) return *data;
  }
  return std::nullopt;
}

}  // namespace

bool RIRMessagingRemoteNotificationsProxy::canSwizzleMethods() {
  return ZULAppDelegateSwizzler::isAppDelegateProxyEnabled();
}

void RIRMessagingRemoteNotificationsProxy::registerClass() {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  // Registration runs once; later calls return here without adding the protocol or method again.
  if (registry.exists(kRIRMessagingRemoteNotificationsProxyClass)) return;
  registry.registerClass(kRIRMessagingRemoteNotificationsProxyClass);
  registry.addProtocol(kRIRMessagingRemoteNotificationsProxyClass,
                       ZULAppDelegateSwizzler::kApplicationDelegateProtocol);
  registry.addMethod(kRIRMessagingRemoteNotificationsProxyClass,
                     ZULAppDelegateSwizzler::kDidRegisterForRemoteNotificationsSelector,
                     [](platform::Object*, const platform::Arguments& arguments) -> std::any {
                       // The token is the second argument; a call with fewer than two is ignored,
                       // and the method always returns an empty value.
                       if (arguments.size() < 2) return {};
                       if (std::optional<platform::Bytes> token = deviceTokenArgument(arguments[1])) {
                         applicationDidRegisterForRemoteNotificationsWithDeviceToken(*token);
                       }
                       return {};
                     });
}

std::shared_ptr<RIRMessagingRemoteNotificationsProxy> RIRMessagingRemoteNotificationsProxy::sharedProxy() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  std::shared_ptr<RIRMessagingRemoteNotificationsProxy>& proxy = sharedSlot();
  // Created on first call under the lock, so concurrent first callers get the same instance.
  if (!proxy) proxy = std::make_shared<RIRMessagingRemoteNotificationsProxy>();
  return proxy;
}

void RIRMessagingRemoteNotificationsProxy::resetSharedProxyForTesting() {
  std::shared_ptr<RIRMessagingRemoteNotificationsProxy> proxy;
  {
    std::lock_guard<std::mutex> lock(sharedMutex());
    // The slot is emptied under the lock and the teardown runs after it is released, so the
    // proxy's own calls never run while sharedMutex is held.
    proxy = std::move(sharedSlot());
  }
  if (proxy) {
    proxy->unswizzleAllMethods();
    proxy->removeUserNotificationCenterDelegateObserver();
  }
}

RIRMessagingRemoteNotificationsProxy::RIRMessagingRemoteNotificationsProxy()
    : platform::Object(kRIRMessagingRemoteNotificationsProxyClass) {}

RIRMessagingRemoteNotificationsProxy::~RIRMessagingRemoteNotificationsProxy() {
  // Both teardown steps take their state out first, so running them after
  // resetSharedProxyForTesting finds nothing left to undo.
  unswizzleAllMethods();
  removeUserNotificationCenterDelegateObserver();
}

void RIRMessagingRemoteNotificationsProxy::swizzleMethodsIfPossible() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_didSwizzleMethods is set only after every step below, so a later call returns here. The
    // lock is not held across the steps, because swizzleUserNotificationCenterDelegate locks
    // m_mutex itself.
    if (m_didSwizzleMethods) return;
  }
  ZULAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
  // shared_from_this needs the proxy to be owned by a shared_ptr, as sharedProxy provides; the
  // returned ID is kept so unswizzleAllMethods can unregister it.
  std::optional<std::string> interceptorID = ZULAppDelegateSwizzler::registerAppDelegateInterceptor(
      std::static_pointer_cast<platform::Object>(shared_from_this()));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_appDelegateInterceptorID = interceptorID;
  }
  // Without a current centre, only the app-delegate interception is set up.
  if (std::shared_ptr<platform::UserNotificationCenter> center = platform::UserNotificationCenter::current()) {
    listenForDelegateChangesInUserNotificationCenter(center);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_didSwizzleMethods = true;
}

void RIRMessagingRemoteNotificationsProxy::listenForDelegateChangesInUserNotificationCenter(
    const std::shared_ptr<platform::UserNotificationCenter>& center) {
  if (!center) return;
  // An existing delegate is taken up first; the observer then handles replacements.
  if (std::shared_ptr<platform::UserNotificationCenterDelegate> delegate = center->delegate()) {
    swizzleUserNotificationCenterDelegate(delegate);
  }
  addDelegateObserverToUserNotificationCenter(center);
}

void RIRMessagingRemoteNotificationsProxy::swizzleUserNotificationCenterDelegate(
    const std::shared_ptr<platform::UserNotificationCenterDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Seeing the same delegate again keeps the recorded selectors.
  if (m_currentUserNotificationCenterDelegate.lock() == delegate) return;
  // The set is rebuilt from what the delegate implements: a delegate with only willPresent yields
  // just the will-present selector, and didReceiveResponse then passes nothing on.
  m_swizzledSelectors.clear();
  if (delegate->willPresent) m_swizzledSelectors.insert(kRIRMessagingWillPresentSelector);
  if (delegate->didReceiveResponse) m_swizzledSelectors.insert(kRIRMessagingDidReceiveResponseSelector);
  // Held weakly so the proxy does not keep the delegate alive.
  m_currentUserNotificationCenterDelegate = delegate;
  m_hasSwizzledUserNotificationDelegate = true;
}

void RIRMessagingRemoteNotificationsProxy::unswizzleUserNotificationCenterDelegate(
    const std::shared_ptr<platform::UserNotificationCenterDelegate>& delegate) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the current delegate is undone; a stale or different delegate leaves the state as it is.
  if (!delegate || m_currentUserNotificationCenterDelegate.lock() != delegate) return;
  m_swizzledSelectors.clear();
  m_currentUserNotificationCenterDelegate.reset();
  m_hasSwizzledUserNotificationDelegate = false;
}

void RIRMessagingRemoteNotificationsProxy::addDelegateObserverToUserNotificationCenter(
    const std::shared_ptr<platform::UserNotificationCenter>& center) {
  // Any earlier observer and hook are removed first, so only one centre registration exists at a
  // time.
  removeUserNotificationCenterDelegateObserver();
  // The callbacks capture a weak pointer, so the centre does not keep the proxy alive; once the
  // proxy is gone they return without effect.
  std::weak_ptr<RIRMessagingRemoteNotificationsProxy> weakSelf =
      std::static_pointer_cast<RIRMessagingRemoteNotificationsProxy>(shared_from_this());
  const auto observer = center->addDelegateObserver(
      [weakSelf](const std::shared_ptr<platform::UserNotificationCenterDelegate>& oldDelegate,
                 const std::shared_ptr<platform::UserNotificationCenterDelegate>& newDelegate) {
        std::shared_ptr<RIRMessagingRemoteNotificationsProxy> self = weakSelf.lock();
        if (!self) return;
        // The old delegate is undone before the new one is taken, so the recorded selectors end up
        // matching the new delegate.
        if (oldDelegate) self->unswizzleUserNotificationCenterDelegate(oldDelegate);
        if (newDelegate) self->swizzleUserNotificationCenterDelegate(newDelegate);
      });
  platform::UserNotificationHook hook;
  hook.willPresent = [weakSelf](const platform::UserNotification& notification) {
    if (auto self = weakSelf.lock()) self->willPresent(notification);
  };
  hook.didReceiveResponse = [weakSelf](const platform::UserNotificationResponse& response) {
    if (auto self = weakSelf.lock()) self->didReceiveResponse(response);
  };
  const auto hookToken = center->addHook(std::move(hook));
  // Registration happened outside the lock; only storing the centre and tokens needs it.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_userNotificationCenter = center;
  m_observerToken = observer;
  m_hookToken = hookToken;
}

void RIRMessagingRemoteNotificationsProxy::removeUserNotificationCenterDelegateObserver() {
  std::shared_ptr<platform::UserNotificationCenter> center;
  platform::UserNotificationCenter::Token observer = 0;
  platform::UserNotificationCenter::Token hook = 0;
  {
    // State is taken out under the lock and the centre is called afterwards; a second call finds
    // no centre and returns.
    std::lock_guard<std::mutex> lock(m_mutex);
    center = std::move(m_userNotificationCenter);
    m_userNotificationCenter.reset();
    observer = std::exchange(m_observerToken, 0);
    hook = std::exchange(m_hookToken, 0);
  }
  if (!center) return;
  center->removeDelegateObserver(observer);
  center->removeHook(hook);
}

void RIRMessagingRemoteNotificationsProxy::unswizzleAllMethods() {
  std::optional<std::string> interceptorID;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    interceptorID = std::exchange(m_appDelegateInterceptorID, std::nullopt);
    m_swizzledSelectors.clear();
    m_currentUserNotificationCenterDelegate.reset();
    m_hasSwizzledUserNotificationDelegate = false;
  }
  // The interceptor is unregistered outside the lock, and only when an ID was stored.
  if (interceptorID) ZULAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(interceptorID);
}

void RIRMessagingRemoteNotificationsProxy::willPresent(const platform::UserNotification& notification) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The hook sees every delivery; it passes the notification on only when the current delegate
    // has this callback.
    if (!m_swizzledSelectors.count(kRIRMessagingWillPresentSelector)) return;
  }
  passToMessaging(notification);
}

void RIRMessagingRemoteNotificationsProxy::didReceiveResponse(const platform::UserNotificationResponse& response) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_swizzledSelectors.count(kRIRMessagingDidReceiveResponseSelector)) return;
  }
  passToMessaging(response.notification);
}

void RIRMessagingRemoteNotificationsProxy::applicationDidRegisterForRemoteNotificationsWithDeviceToken(
    const platform::Bytes& deviceToken) {
  if (std::shared_ptr<RIRMessaging> messaging = RIRMessaging::messaging()) messaging->setAPNSToken(deviceToken);
}

bool RIRMessagingRemoteNotificationsProxy::didSwizzleMethods() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_didSwizzleMethods;
}

bool RIRMessagingRemoteNotificationsProxy::hasSwizzledUserNotificationDelegate() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_hasSwizzledUserNotificationDelegate;
}

bool RIRMessagingRemoteNotificationsProxy::isObservingUserNotificationDelegateChanges() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_userNotificationCenter != nullptr;
}

std::set<std::string> RIRMessagingRemoteNotificationsProxy::swizzledSelectors() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_swizzledSelectors;
}

std::optional<std::string> RIRMessagingRemoteNotificationsProxy::appDelegateInterceptorID() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_appDelegateInterceptorID;
}
