/*
 * Swaps the application delegate's class for a freshly created subclass whose
 * continue-user-activity and description methods come from a donor class, and on request also its
 * two remote-notification registration methods. Each forwarding method first passes the call to
 * every registered interceptor that responds to the selector, then calls the real class's
 * implementation, found in a table attached to the delegate object. Interceptors live in a
 * process-wide map keyed by an ID built from their address, and the same shared state records the
 * proxied delegate so that a later delegate change is noticed.
 * proxyOriginalDelegateIncludingAPNSMethods first runs proxyOriginalDelegate and then extends the
 * subclass it made; each step runs at most once until resetProxyOriginalDelegateOnceToken.
 */
#include "sdk/utilities/ZULAppDelegateSwizzler.h"

#include <cstdio>
#include <mutex>

#include "platform/text/Uuid.h"
#include "platform/values/Exception.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"
#include "sdk/utilities/ZULAssertionHandler.h"
#include "sdk/utilities/ZULBundleAccess.h"
#include "sdk/utilities/ZULLogger.h"

namespace {

using platform::Arguments;
using platform::ClassRegistry;
using platform::Implementation;
using platform::Object;
using Swizzler = ZULAppDelegateSwizzler;

constexpr const char* kSwizzlerCategory = "[ZoruvuUtilities/AppDelegateSwizzler]";
// Both switches must allow the proxy for isAppDelegateProxyEnabled to answer true;
// correctAppDelegateProxyKey names the one to set.
constexpr const char* kRirivuduProxyKey = "RirivuduAppDelegateProxyEnabled";
constexpr const char* kUtilitiesProxyKey = "ZoruvuUtilitiesAppDelegateProxyEnabled";
// Donor-side names; proxyDestinationSelector copies these methods into a proxy subclass under the
// real remote-notification selectors.
constexpr const char* kDonorDidRegisterSelector = "application:donor_didRegisterForRemoteNotificationsWithDeviceToken:";
constexpr const char* kDonorDidFailSelector = "application:donor_didFailToRegisterForRemoteNotificationsWithError:";
constexpr const char* kFakeDescriptionSelector = "fakeDescription";

void log(ZULLoggerLevel level, long code, const std::string& message) {
  ZULLogEmit(level, kZULLoggerSubsystem, kSwizzlerCategory, false, ZULMessageCode("SWZ", code), message);
}

// 32 bytes hold the %p text of a pointer with room to spare.
std::string addressText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// Process-wide swizzler state, reached only through state().
struct State {
  // Guards proxyDone and remoteNotificationsDone, which let each proxy step run at most once until
  // reset.
  std::mutex onceMutex;  // held while proxying, like a once-guard
  bool proxyDone = false;
  bool remoteNotificationsDone = false;

  std::mutex mutex;  // everything below
  std::shared_ptr<platform::ApplicationDelegate> proxiedDelegate;
  std::shared_ptr<Object> proxiedObject;
  std::string realClass;
  std::optional<std::string> subclass;
  // Set by reassignAppDelegate; while true, noticeDelegateChange compares the application's
  // delegate with proxiedDelegate.
  bool observing = false;
  // Interceptor ID to its container; entries whose container no longer yields an object are
  // removed the next time interceptors are notified.
  std::map<std::string, std::shared_ptr<ZULZeroingWeakContainer>> interceptors;
};

State& state() {
  // Allocated once and never destroyed, so the state stays usable while other static objects are
  // torn down.
  static State* instance = new State;
  return *instance;
}

// Forgets the proxied delegate once the application has another one (the
// application offers no change notification, so this runs on each use).
void noticeDelegateChange() {
  State& s = state();
  // Read before the mutex is taken; in an app extension sharedApplication is null, so current is
  // null and, while observing, the record is cleared.
  std::shared_ptr<platform::ApplicationDelegate> current =
      Swizzler::sharedApplication() ? Swizzler::sharedApplication()->delegate() : nullptr;
  std::lock_guard<std::mutex> guard(s.mutex);
  // Example: after delegate A was proxied, if the application now holds B, both stored pointers
  // are dropped and observing ends, so originalDelegate returns null until the next
  // reassignAppDelegate.
  if (!s.observing || current == s.proxiedDelegate) return;
  s.proxiedDelegate = nullptr;
  s.proxiedObject = nullptr;
  s.observing = false;
}

bool answerIsYes(const std::any& answer) {
  // Anything other than a bool true, including an empty any, counts as no.
  const bool* value = std::any_cast<bool>(&answer);
  return value != nullptr && *value;
}

std::any forwardContinueUserActivity(Object* self, const Arguments& arguments) {
  if (self == nullptr) return false;
  const std::string selector = Swizzler::kContinueUserActivitySelector;
  Implementation real = Swizzler::originalImplementationForSelector(selector, *self);
  bool result = false;
  Swizzler::notifyInterceptorsWithMethodSelector(selector, [&](Object& interceptor) {
    // The interceptor call sits left of || so it runs for every interceptor even once result is
    // true; the answer is the OR of all interceptors and the real implementation.
    result = answerIsYes(ClassRegistry::shared().send(interceptor, selector, arguments)) || result;
  });
  // The real class's method runs after all interceptors; without one, only the interceptors
  // answer.
  if (real) result = answerIsYes(real(self, arguments)) || result;
  return result;
}

Implementation forwardVoid(std::string selector) {
  // The closure captures the real selector, not the donor name, so interceptors and the table
  // lookup use the name the application called.
  return [selector](Object* self, const Arguments& arguments) -> std::any {
    if (self == nullptr) return {};
    Implementation real = Swizzler::originalImplementationForSelector(selector, *self);
    Swizzler::notifyInterceptorsWithMethodSelector(
        selector, [&](Object& interceptor) { ClassRegistry::shared().send(interceptor, selector, arguments); });
    if (real) real(self, arguments);
    return {};
  };
}

std::any fakeDescription(Object* self, const Arguments&) {
  if (self == nullptr) return std::string();
  std::shared_ptr<std::string> realClass = self->associatedObject<std::string>(Swizzler::kRealClassKey);
  // Example: an object whose real class "AppDelegate" was stored before the swap prints as
  // "<AppDelegate: 0x...>", hiding the subclass name; without a stored name the current class name
  // is used.
  return "<" + (realClass ? *realClass : self->className()) + ": " + addressText(self) + ">";
}

// The class whose methods are copied into proxy subclasses.
void ensureDonorClass() {
  static std::once_flag once;
  // Registered once per process; every proxy subclass copies its methods from this class.
  std::call_once(once, [] {
    ClassRegistry& registry = ClassRegistry::shared();
    registry.registerClass(Swizzler::kClassName);
    registry.addMethod(Swizzler::kClassName, Swizzler::kContinueUserActivitySelector, forwardContinueUserActivity);
    registry.addMethod(Swizzler::kClassName, kDonorDidRegisterSelector,
                       forwardVoid(Swizzler::kDidRegisterForRemoteNotificationsSelector));
    registry.addMethod(Swizzler::kClassName, kDonorDidFailSelector,
                       forwardVoid(Swizzler::kDidFailToRegisterForRemoteNotificationsSelector));
    registry.addMethod(Swizzler::kClassName, kFakeDescriptionSelector, fakeDescription);
  });
}

// Copies the donor's source method into the subclass under the destination
// selector and records the real class's implementation of the destination.
void proxyDestinationSelector(const std::string& destination, const std::string& source, const std::string& toClass,
                              const std::string& realClass, Swizzler::ImplementationTable& table) {
  ClassRegistry& registry = ClassRegistry::shared();
  // When the subclass already has the destination the donor method is not installed and only a
  // warning follows; the real implementation is still recorded.
  if (!registry.addMethod(toClass, destination, registry.method(Swizzler::kClassName, source))) {
    log(ZULLoggerLevelWarning, 1009,
        "Cannot copy method to destination selector " + destination + " as it already exists");
  }
  // Stores an empty implementation when the real class lacks the selector; the forwarders then
  // call interceptors only.
  table[destination] = registry.method(realClass, destination);
}

bool infoSwitch(const platform::Dictionary& info, const char* key) {
  const platform::Value* value = info.find(key);
  // A missing or non-numeric value counts as enabled, so only an explicit numeric false turns a
  // switch off.
  if (value == nullptr || !value->isNumeric()) return true;
  return value->boolValue();
}

}  // namespace

bool ZULAppDelegateSwizzler::isAppDelegateProxyEnabled() {
  platform::Dictionary info = ZULBundleAccess::infoDictionary();
  // Example: one key set to 0 disables the proxy even if the other is absent.
  return infoSwitch(info, kRirivuduProxyKey) && infoSwitch(info, kUtilitiesProxyKey);
}

std::string ZULAppDelegateSwizzler::correctAppDelegateProxyKey() {
  return ClassRegistry::shared().exists("RIRCore") ? kRirivuduProxyKey : kUtilitiesProxyKey;
}

std::string ZULAppDelegateSwizzler::correctAlternativeWhenAppDelegateProxyNotCreated() {
  return ClassRegistry::shared().exists("RIRCore")
             ? "To log deep link campaigns manually, call the methods in ROZAdavurudo+AppDelegate.h."
             : "";
}

std::shared_ptr<platform::Application> ZULAppDelegateSwizzler::sharedApplication() {
  // Null in an app extension; callers treat null as no application.
  if (ZULAppEnvironmentUtil::isAppExtension()) return nullptr;
  return platform::Application::shared();
}

// --- interceptors ---------------------------------------------------------

std::optional<std::string> ZULAppDelegateSwizzler::registerAppDelegateInterceptor(
    const std::shared_ptr<Object>& interceptor) {
  if (!interceptor) {
    ZULAssertionHandler::handleFailure("AppDelegateProxy cannot add nil interceptor");
    log(ZULLoggerLevelError, 1000, "AppDelegateProxy cannot add nil interceptor.");
    return std::nullopt;
  }
  if (!ClassRegistry::shared().conformsTo(*interceptor, kApplicationDelegateProtocol)) {
    ZULAssertionHandler::handleFailure("AppDelegateProxy interceptor does not conform to UIApplicationDelegate");
    log(ZULLoggerLevelError, 1001, "AppDelegateProxy interceptor does not conform to UIApplicationDelegate");
    return std::nullopt;
  }
  // The ID comes from the interceptor's address, so registering the same object twice keeps one
  // entry and returns the same ID.
  const std::string interceptorID = "ZUL_" + addressText(interceptor.get());
  if (interceptorID.empty()) {
    log(ZULLoggerLevelError, 1002, "AppDelegateProxy cannot create Interceptor ID.");
    return std::nullopt;
  }
  auto container = std::make_shared<ZULZeroingWeakContainer>();
  container->setObject(interceptor);
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.interceptors[interceptorID] = std::move(container);
  return interceptorID;
}

void ZULAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(const std::optional<std::string>& interceptorID) {
  // A missing ID and an empty ID both reach the assertion handler, but only a missing ID returns
  // here; an empty one goes on to the lookup and the not-registered log.
  if (!interceptorID) {
    ZULAssertionHandler::handleFailure("AppDelegateProxy cannot unregister nil interceptor ID.");
    log(ZULLoggerLevelError, 1003, "AppDelegateProxy cannot unregister empty interceptor ID.");
    return;
  }
  if (interceptorID->empty()) {
    ZULAssertionHandler::handleFailure("AppDelegateProxy cannot unregister empty interceptor ID.");
  }
  State& s = state();
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    auto found = s.interceptors.find(*interceptorID);
    // Removal needs an entry whose container still yields an object; an entry whose object is gone
    // stays, and the not-registered error is logged.
    if (found != s.interceptors.end() && found->second && found->second->object()) {
      s.interceptors.erase(found);
      return;
    }
  }
  log(ZULLoggerLevelError, 1004,
      "AppDelegateProxy cannot unregister interceptor that was not registered. Interceptor ID " + *interceptorID);
}

std::map<std::string, std::shared_ptr<ZULZeroingWeakContainer>> ZULAppDelegateSwizzler::interceptors() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.interceptors;
}

void ZULAppDelegateSwizzler::clearInterceptors() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.interceptors.clear();
}

void ZULAppDelegateSwizzler::notifyInterceptorsWithMethodSelector(const std::string& selector,
                                                                  const std::function<void(Object&)>& callback) {
  // Iterates over the copy from interceptors(), so entries can be erased from the shared map
  // mid-loop and callbacks run without the mutex held.
  for (const auto& [interceptorID, container] : interceptors()) {
    std::shared_ptr<Object> interceptor = container ? container->object() : nullptr;
    if (!interceptor) {
      log(ZULLoggerLevelWarning, 1010,
          "AppDelegateProxy cannot find interceptor with ID " + interceptorID + ". Removing the interceptor.");
      State& s = state();
      std::lock_guard<std::mutex> guard(s.mutex);
      s.interceptors.erase(interceptorID);
      continue;
    }
    // Only interceptors that respond to the selector are called, in ID order since the map is
    // sorted by key.
    if (ClassRegistry::shared().respondsTo(*interceptor, selector)) callback(*interceptor);
  }
}

// --- proxy ----------------------------------------------------------------

std::shared_ptr<Object> ZULAppDelegateSwizzler::originalDelegate() {
  // Checked first so that a delegate replaced since proxying yields null instead of the old
  // object.
  noticeDelegateChange();
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.proxiedObject;
}

std::optional<std::string> ZULAppDelegateSwizzler::proxySubclassName() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.subclass;
}

void ZULAppDelegateSwizzler::resetProxyOriginalDelegateOnceToken() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.onceMutex);
  s.proxyDone = false;
  s.remoteNotificationsDone = false;
}

// The flag is set before any work, so a proxy attempt that fails is not tried again until
// resetProxyOriginalDelegateOnceToken.
void ZULAppDelegateSwizzler::proxyOriginalDelegate() {
  if (ZULAppEnvironmentUtil::isAppExtension()) return;
  State& s = state();
  std::lock_guard<std::mutex> once(s.onceMutex);
  if (s.proxyDone) return;
  s.proxyDone = true;
  noticeDelegateChange();
  std::shared_ptr<platform::Application> application = sharedApplication();
  proxyAppDelegate(application ? application->delegate() : nullptr);
}

void ZULAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods() {
  if (ZULAppEnvironmentUtil::isAppExtension()) return;
  // Called before onceMutex is locked, because proxyOriginalDelegate locks the same non-recursive
  // mutex.
  proxyOriginalDelegate();
  State& s = state();
  std::lock_guard<std::mutex> once(s.onceMutex);
  if (s.remoteNotificationsDone) return;
  s.remoteNotificationsDone = true;
  noticeDelegateChange();

  std::shared_ptr<platform::Application> application = sharedApplication();
  std::shared_ptr<Object> appDelegate =
      application ? std::dynamic_pointer_cast<Object>(application->delegate()) : nullptr;
  std::shared_ptr<ImplementationTable> attached =
      appDelegate ? appDelegate->associatedObject<ImplementationTable>(kRealImplementationsKey) : nullptr;
  std::optional<std::string> subclass;
  std::string realClass;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    subclass = s.subclass;
    realClass = s.realClass;
  }
  // Needs a completed first step: a subclass name, the real class and an implementation table on
  // the current delegate; otherwise nothing is added, though the flag stays set.
  if (!subclass || realClass.empty() || !appDelegate || !attached) return;
  // The attached table is copied, extended with the two notification selectors and attached again
  // as a new table.
  ImplementationTable table = *attached;
  proxyDestinationSelector(kDidRegisterForRemoteNotificationsSelector, kDonorDidRegisterSelector, *subclass, realClass,
                           table);
  proxyDestinationSelector(kDidFailToRegisterForRemoteNotificationsSelector, kDonorDidFailSelector, *subclass,
                           realClass, table);
  appDelegate->setAssociatedObject(kRealImplementationsKey, std::make_shared<ImplementationTable>(std::move(table)));
  reassignAppDelegate();
}

void ZULAppDelegateSwizzler::proxyAppDelegate(const std::shared_ptr<platform::ApplicationDelegate>& appDelegate) {
  std::shared_ptr<Object> object = std::dynamic_pointer_cast<Object>(appDelegate);
  // A delegate that is not an Object, or does not conform, is left unproxied with a notice.
  if (!object || !ClassRegistry::shared().conformsTo(*object, kApplicationDelegateProtocol)) {
    log(ZULLoggerLevelNotice, 1014,
        "App Delegate does not conform to UIApplicationDelegate protocol. " +
            correctAlternativeWhenAppDelegateProxyNotCreated());
    return;
  }
  if (!isAppDelegateProxyEnabled()) {
    log(ZULLoggerLevelNotice, 1011,
        "App Delegate Proxy is disabled. " + correctAlternativeWhenAppDelegateProxyNotCreated());
    return;
  }
  try {
    {
      State& s = state();
      std::lock_guard<std::mutex> guard(s.mutex);
      // Recorded before the subclass is created and set on the object.
      s.realClass = object->className();
    }
    // A null result is stored as well, and reassignAppDelegate runs either way.
    std::optional<std::string> subclass = createSubclassWithObject(*object);
    {
      State& s = state();
      std::lock_guard<std::mutex> guard(s.mutex);
      s.subclass = subclass;
    }
    reassignAppDelegate();
  } catch (const std::exception& exception) {
    log(ZULLoggerLevelError, 1013,
        "Cannot create App Delegate Proxy. " + correctAlternativeWhenAppDelegateProxyNotCreated());
  }
}

std::optional<std::string> ZULAppDelegateSwizzler::createSubclassWithObject(Object& object) {
  ensureDonorClass();
  ClassRegistry& registry = ClassRegistry::shared();
  const std::string realClass = object.className();
  // Example: a delegate of class "AppDelegate" gets a subclass named "ZUL_AppDelegate-" followed
  // by a random UUID, so each proxy gets a new class.
  const std::string subclass = "ZUL_" + realClass + "-" + platform::Uuid::random().string();
  if (registry.exists(subclass)) {
    log(ZULLoggerLevelError, 1005,
        "Cannot create a proxy for App Delegate. Subclass already exists. Original Class: " + realClass +
            ", subclass: " + subclass);
    return std::nullopt;
  }
  if (!registry.createSubclass(subclass, realClass)) {
    log(ZULLoggerLevelError, 1006,
        "Cannot create a proxy for App Delegate. Subclass already exists. Original Class: " + realClass +
            ", subclass: Nil");
    return std::nullopt;
  }
  ImplementationTable table;
  // Only continue-user-activity is installed here; the remote-notification methods are added later
  // by proxyOriginalDelegateIncludingAPNSMethods.
  proxyDestinationSelector(kContinueUserActivitySelector, kContinueUserActivitySelector, subclass, realClass, table);
  if (!registry.addMethod(subclass, kDescriptionSelector, registry.method(kClassName, kFakeDescriptionSelector))) {
    log(ZULLoggerLevelWarning, 1009,
        std::string("Cannot copy method to destination selector ") + kDescriptionSelector + " as it already exists");
  }
  // Both are attached before the swap, since the forwarders and fakeDescription read them from the
  // object once it has the subclass.
  object.setAssociatedObject(kRealImplementationsKey, std::make_shared<ImplementationTable>(std::move(table)));
  object.setAssociatedObject(kRealClassKey, std::make_shared<std::string>(realClass));
  // The object keeps its storage when its class changes, so there is no
  // instance-size mismatch to guard against.
  if (registry.setClass(object, subclass)) {
    log(ZULLoggerLevelDebug, 1008,
        "Successfully created App Delegate Proxy automatically. To disable the proxy, set the flag " +
            correctAppDelegateProxyKey() + " to NO (Boolean) in the Info.plist");
  }
  return subclass;
}

void ZULAppDelegateSwizzler::reassignAppDelegate() {
  std::shared_ptr<platform::Application> application = sharedApplication();
  if (!application) return;
  std::shared_ptr<platform::ApplicationDelegate> appDelegate = application->delegate();
  // The same delegate is cleared and set again so the application takes it afresh after its class
  // or methods changed; the record below is what noticeDelegateChange compares against.
  application->setDelegate(nullptr);
  application->setDelegate(appDelegate);
  State& s = state();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.proxiedDelegate = appDelegate;
  s.proxiedObject = std::dynamic_pointer_cast<Object>(appDelegate);
  s.observing = true;
}

Implementation ZULAppDelegateSwizzler::originalImplementationForSelector(const std::string& selector,
                                                                         const Object& object) {
  // An object with no table, or a selector missing from it, gives an empty implementation, which
  // the forwarders skip.
  std::shared_ptr<ImplementationTable> table = object.associatedObject<ImplementationTable>(kRealImplementationsKey);
  if (!table) return {};
  auto found = table->find(selector);
  return found == table->end() ? Implementation() : found->second;
}
