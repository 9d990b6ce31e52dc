/*
 * Watches whether a host can be reached, using the swappable platform::ReachabilityApi, and tells
 * a weakly held delegate each time the derived status changes. start creates a handle for the
 * host, registers flagsCallback with this object as its info pointer and schedules it on the main
 * loop; each callback goes through reachabilityFlagsChanged, which maps the flags with
 * statusForFlags and notifies only on a change. stop unschedules and releases the handle and
 * resets the status to Unknown. The mutex guards the handle, the API pointer and the delegate,
 * while m_status is read and written without it.
 */
#include "sdk/utilities/ZULReachabilityChecker.h"

#include "sdk/utilities/ZULLogger.h"

namespace {

constexpr const char* kReachabilityCategory = "[ZULReachability]";

void logLine(ZULLoggerLevel level, const char* family, long code, const std::string& message) {
  ZULLogEmit(level, kZULLoggerSubsystem, kReachabilityCategory, false, ZULMessageCode(family, code), message);
}

// Only Unknown and NotReachable have their own words; every other value, including one outside the
// enum, prints as "Connected".
const char* changeWord(ZULReachabilityStatus status) {
  if (status == kZULReachabilityUnknown) return "Unknown";
  if (status == kZULReachabilityNotReachable) return "Disconnected";
  return "Connected";
}

}  // namespace

std::string ZULReachabilityStatusText(ZULReachabilityStatus status) {
  switch (status) {
    case kZULReachabilityUnknown:
      return "Reachability Unknown";
    case kZULReachabilityNotReachable:
      return "Not reachable";
    case kZULReachabilityViaWifi:
      return "Reachable via Wifi";
    case kZULReachabilityViaCellular:
      return "Reachable via Cellular Data";
    default:
      // A value outside the four cases is printed with its number, e.g. 7 gives "Invalid
      // reachability status 7".
      return "Invalid reachability status " + std::to_string(status);
  }
}

ZULReachabilityChecker::ZULReachabilityChecker(std::string host)
    : m_host(std::move(host)), m_api(platform::ReachabilityApi::current()) {}

std::unique_ptr<ZULReachabilityChecker> ZULReachabilityChecker::initWithReachabilityDelegate(
    std::weak_ptr<ZULReachabilityDelegate> delegate, const std::string& withHost) {
  if (withHost.empty()) {
    logLine(ZULLoggerLevelError, "REA", 902001, "Invalid host specified");
    return nullptr;
  }
  std::unique_ptr<ZULReachabilityChecker> checker(new ZULReachabilityChecker(withHost));
  checker->setReachabilityDelegate(std::move(delegate));
  return checker;
}

ZULReachabilityChecker::~ZULReachabilityChecker() {
  // The delegate is cleared before stopping, so a callback still running during stop finds no
  // delegate to call.
  setReachabilityDelegate({});
  stop();
}

bool ZULReachabilityChecker::start() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A second start while a handle exists creates nothing new, but still logs 902003 and returns
  // true.
  if (m_reachability == nullptr) {
    const platform::ReachabilityApi* api = m_api;
    platform::ReachabilityRef handle = api->createWithName(m_host.c_str());
    if (handle == nullptr) return false;
    // The raw this pointer is the callback's info, so the object must stay alive until stop
    // unschedules the handle. If registering or scheduling fails, the handle is released and never
    // stored, so isActive stays false.
    if (!api->setCallback(handle, &ZULReachabilityChecker::flagsCallback, this) || !api->scheduleWithMainLoop(handle)) {
      api->release(handle);
      lock.unlock();
      logLine(ZULLoggerLevelError, "REA", 902002, "Failed to start reachability handle");
      return false;
    }
    m_reachability = handle;
  }
  lock.unlock();
  logLine(ZULLoggerLevelDebug, "REA", 902003, "Monitoring the network status");
  return true;
}

void ZULReachabilityChecker::stop() {
  platform::ReachabilityRef handle = nullptr;
  const platform::ReachabilityApi* api = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_reachability == nullptr) return;
    handle = m_reachability;
    api = m_api;
  }
  // Outside the lock: unscheduling waits for a callback that may be taking it.
  api->unscheduleFromMainLoop(handle);
  api->release(handle);
  // statusForFlags never yields Unknown, so after this reset the first callback following the next
  // start always notifies the delegate.
  std::lock_guard<std::mutex> guard(m_mutex);
  m_reachability = nullptr;
  m_status = kZULReachabilityUnknown;
}

ZULReachabilityStatus ZULReachabilityChecker::statusForFlags(platform::ReachabilityFlags flags) {
  using namespace platform;
  // Without Reachable the host is not reachable. Reachable with no connection required counts as
  // Wifi. A required connection counts as Wifi only if it is made automatically and needs no
  // intervention: Reachable|ConnectionRequired|ConnectionOnDemand gives Wifi, and adding
  // InterventionRequired gives NotReachable. Cellular is never produced here.
  if ((flags & kReachabilityFlagReachable) == 0) return kZULReachabilityNotReachable;
  if ((flags & kReachabilityFlagConnectionRequired) == 0) return kZULReachabilityViaWifi;
  const bool automatic = (flags & (kReachabilityFlagConnectionOnTraffic | kReachabilityFlagConnectionOnDemand)) != 0;
  const bool intervention = (flags & kReachabilityFlagInterventionRequired) != 0;
  return automatic && !intervention ? kZULReachabilityViaWifi : kZULReachabilityNotReachable;
}

void ZULReachabilityChecker::reachabilityFlagsChanged(platform::ReachabilityFlags flags) {
  const ZULReachabilityStatus status = statusForFlags(flags);
  // Repeated flags mapping to the same status are dropped without logging or notifying.
  if (status == m_status.load()) return;
  logLine(ZULLoggerLevelDebug, "REA", 902004,
          "Network status has changed. Code:" + std::to_string(status) + ", status:" + changeWord(status));
  // The new status is stored before the delegate runs, so the delegate sees it as current.
  m_status = status;
  if (std::shared_ptr<ZULReachabilityDelegate> delegate = reachabilityDelegate()) {
    delegate->reachability(*this, status);
  }
}

void ZULReachabilityChecker::flagsCallback(platform::ReachabilityRef, platform::ReachabilityFlags flags, void* info) {
  // A callback without an info pointer is ignored.
  if (info != nullptr) static_cast<ZULReachabilityChecker*>(info)->reachabilityFlagsChanged(flags);
}

bool ZULReachabilityChecker::isActive() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_reachability != nullptr;
}

const platform::ReachabilityApi* ZULReachabilityChecker::reachabilityApi() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_api;
}

void ZULReachabilityChecker::setReachabilityApi(const platform::ReachabilityApi* api) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Swapping the API under a live handle is refused with 902000, because stop releases the handle
  // through m_api.
  if (m_reachability != nullptr) {
    lock.unlock();
    logLine(ZULLoggerLevelError, "REA", 902000,
            "Cannot change reachability API while reachability is running. Call stop first.");
    return;
  }
  // A null API is ignored silently and the current one is kept.
  if (api != nullptr) m_api = api;
}

std::shared_ptr<ZULReachabilityDelegate> ZULReachabilityChecker::reachabilityDelegate() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_delegate.lock();
}

void ZULReachabilityChecker::setReachabilityDelegate(std::weak_ptr<ZULReachabilityDelegate> delegate) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_delegate = std::move(delegate);
}
