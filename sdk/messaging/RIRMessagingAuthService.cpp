/*
 * Serves device check-in credentials to callers. It answers from the preferences held in memory
 * while they are still valid; otherwise it runs one network check-in at a time, and every waiting
 * handler shares that result. A finished check-in is compared with the cached credentials, saved
 * through the check-in store, and only then reported, and all queued handlers are drained
 * together. Failed scheduled check-ins are retried on a one-shot main-queue timer whose delay
 * doubles per attempt up to a cap. The mutex guards the preferences pointer, the in-progress flag,
 * the handler queue, the retry count and the timer.
 */
#include "sdk/messaging/RIRMessagingAuthService.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/WeakTask.h"
#include "platform/net/URLError.h"
#include "platform/notifications/NotificationCenter.h"
#include "sdk/messaging/RIRMessagingLogger.h"

namespace {

constexpr long kCodeAlreadyScheduled = 25000;
constexpr long kCodeScheduledError = 25001;
constexpr long kCodeScheduledSuccess = 25002;
constexpr long kCodeCheckinFailed = 25003;
constexpr long kCodeInProgress = 25004;
constexpr long kCodeSaveFailed = 27004;

constexpr double kMaxRetryInterval = 32;

}  // namespace

// The callbacks below capture weak_from_this, which refers to a live object only when the service
// is owned by a shared_ptr, as it is here.
std::shared_ptr<RIRMessagingAuthService> RIRMessagingAuthService::create() {
  return std::shared_ptr<RIRMessagingAuthService>(new RIRMessagingAuthService());
}

RIRMessagingAuthService::RIRMessagingAuthService()
    : m_checkinStore(std::make_unique<RIRMessagingCheckinStore>()),
      m_checkinService(std::make_unique<RIRMessagingCheckinService>()) {
  // Seeds memory from the keychain and the plist, so a still-valid earlier check-in is served
  // without a network call; this is nullptr when nothing is stored.
  m_checkinPreferences = m_checkinStore->cachedCheckinPreferences();
}

RIRMessagingAuthService::~RIRMessagingAuthService() {
  // Cancels any pending timer before the rest of the teardown.
  clearScheduledCheckinTimer();
  // Nobody is left to answer callers still waiting: they hear a cancellation.
  std::vector<Handler> handlers;
  {
    platform::RecursiveLock lock(m_mutex);
    handlers.swap(m_checkinHandlers);
  }
  for (const Handler& handler : handlers) {
    if (handler) handler(nullptr, platform::URLError::make(platform::URLError::kCancelled));
  }
}

std::shared_ptr<RIRMessagingCheckinPreferences> RIRMessagingAuthService::checkinPreferences() const {
  platform::RecursiveLock lock(m_mutex);
  return m_checkinPreferences;
}

bool RIRMessagingAuthService::isCheckinInProgress() const {
  platform::RecursiveLock lock(m_mutex);
  return m_isCheckinInProgress;
}

size_t RIRMessagingAuthService::checkinHandlerCount() const {
  platform::RecursiveLock lock(m_mutex);
  return m_checkinHandlers.size();
}

int32_t RIRMessagingAuthService::checkinRetryCount() const {
  platform::RecursiveLock lock(m_mutex);
  return m_checkinRetryCount;
}

bool RIRMessagingAuthService::hasScheduledCheckinTimer() const {
  platform::RecursiveLock lock(m_mutex);
  return m_scheduledCheckinTimer && m_scheduledCheckinTimer->isValid();
}

bool RIRMessagingAuthService::hasValidCheckinInfo() const {
  std::shared_ptr<RIRMessagingCheckinPreferences> live = checkinPreferences();
  return live && live->hasValidCheckinInfo();
}

bool RIRMessagingAuthService::hasCheckinPlist() const { return m_checkinStore->hasCheckinPlist(); }

void RIRMessagingAuthService::fetchCheckinInfoWithHandler(Handler handler) {
  platform::RecursiveLock lock(m_mutex);
  // The handler is queued before any branch, so every path below answers it. It either joins a
  // running check-in, is drained at once from valid memory, or waits for the new request.
  m_checkinHandlers.push_back(std::move(handler));
  if (m_isCheckinInProgress) {
    RIRMessagingSharedLogger().logFuncDebug(kCodeInProgress, "Checkin is in progress\n");
    return;
  }
  if (m_checkinPreferences && m_checkinPreferences->hasValidCheckinInfo()) {
    notifyCheckinHandlersWithCheckin(m_checkinPreferences, std::nullopt);
    return;
  }
  // Set under the lock before the request starts, so concurrent callers only queue their handler
  // and do not start a second check-in.
  m_isCheckinInProgress = true;
  m_checkinService->checkinWithExistingCheckin(
      m_checkinPreferences,
      platform::weakTask(weak_from_this(), [](std::shared_ptr<RIRMessagingAuthService> self,
                                              std::shared_ptr<RIRMessagingCheckinPreferences> checkin,
                                              std::optional<platform::Error> error) {
        // The lambda holds only a weak reference, so a pending request does not keep the service
        // alive.
        self->checkinDidComplete(std::move(checkin), std::move(error));
      }));
}

void RIRMessagingAuthService::checkinDidComplete(std::shared_ptr<RIRMessagingCheckinPreferences> checkin,
                                                 std::optional<platform::Error> error) {
  {
    platform::RecursiveLock lock(m_mutex);
    // Cleared before any handler runs, so a fetch made from a handler is not left waiting on this
    // finished request.
    m_isCheckinInProgress = false;
  }
  if (error || !checkin) {
    RIRMessagingSharedLogger().logLazy(ZULLoggerLevelDebug, kCodeCheckinFailed, [&] {
      return "Failed to checkin device " + (error ? error->description() : std::string("(null)"));
    });
    notifyCheckinHandlersWithCheckin(nullptr, error);
    return;
  }
  RIRMessagingSharedLogger().logFuncDebug(kCodeInProgress, "Successfully got checkin credentials");
  // Computed before the in-memory preferences are replaced below, because the comparison reads
  // them. A match means the device ID and the secret are both unchanged.
  const bool matched = cachedCheckinMatchesCheckin(checkin);
  // The store reads this flag to decide whether the keychain needs rewriting.
  checkin->setHasPreCachedAuthCredentials(matched);
  {
    platform::RecursiveLock lock(m_mutex);
    m_checkinPreferences = checkin;
  }
  m_checkinStore->saveCheckinPreferences(
      checkin, platform::weakTask(weak_from_this(), [checkin, matched](std::shared_ptr<RIRMessagingAuthService> self,
                                                                       std::optional<platform::Error> saveError) {
        // A save error is ignored when the credentials matched the cached ones, and handlers still
        // receive the new check-in.
        if (!saveError || matched) {
          self->notifyCheckinHandlersWithCheckin(checkin, std::nullopt);
          // The fetched notification is posted only for credentials that differ from the cached
          // ones, and it is always posted on the main queue.
          if (!matched) {
            platform::mainQueue().async(
                [] { platform::NotificationCenter::defaultCenter().post(kRIRMessagingCheckinFetchedNotification); });
          }
          return;
        }
        RIRMessagingSharedLogger().logFuncError(
            kCodeSaveFailed, "Unable to save checkin info, resetting checkin preferences in memory.");
        // Clears the in-memory object in place, which is normally the check-in just stored.
        // hasValidCheckinInfo then turns false, so the next fetch checks in again.
        if (std::shared_ptr<RIRMessagingCheckinPreferences> live = self->checkinPreferences()) live->reset();
        self->notifyCheckinHandlersWithCheckin(nullptr, saveError);
      }));
}

void RIRMessagingAuthService::notifyCheckinHandlersWithCheckin(
    const std::shared_ptr<RIRMessagingCheckinPreferences>& checkin, const std::optional<platform::Error>& error) {
  // Handlers run with the recursive lock held, so they may call back into this service on the same
  // thread.
  platform::RecursiveLock lock(m_mutex);
  // Taken out first: a handler that asks again joins the next round.
  std::vector<Handler> handlers;
  handlers.swap(m_checkinHandlers);
  for (const Handler& handler : handlers) {
    if (handler) handler(checkin, error);
  }
}

bool RIRMessagingAuthService::cachedCheckinMatchesCheckin(
    const std::shared_ptr<RIRMessagingCheckinPreferences>& checkin) const {
  // Either side missing counts as no match.
  std::shared_ptr<RIRMessagingCheckinPreferences> live = checkinPreferences();
  if (!live || !checkin) return false;
  return live->deviceID() == checkin->deviceID() && live->secretToken() == checkin->secretToken();
}

void RIRMessagingAuthService::scheduleCheckin(bool immediately) {
  // Nothing is scheduled while the in-memory credentials are valid.
  if (hasValidCheckinInfo()) return;
  if (immediately) {
    performScheduledCheckin();
    return;
  }
  platform::RecursiveLock lock(m_mutex);
  // An armed timer is left alone, so repeated calls neither push back nor stack retries.
  if (m_scheduledCheckinTimer && m_scheduledCheckinTimer->isValid()) {
    RIRMessagingSharedLogger().logFuncDebug(kCodeAlreadyScheduled,
                                            "Checkin sync already scheduled. Will not schedule.");
    return;
  }
  // The delay comes from the retry count; for example, after three counted attempts it is 2^3 = 8
  // seconds.
  startCheckinTimerWithDuration(calculateNextCheckinRetryIntervalInSeconds());
}

void RIRMessagingAuthService::startCheckinTimerWithDuration(double seconds) {
  platform::RecursiveLock lock(m_mutex);
  m_scheduledCheckinTimer = platform::Timer::oneShot(
      platform::mainQueue(), seconds,
      platform::weakTask(weak_from_this(),
                         [](std::shared_ptr<RIRMessagingAuthService> self) { self->performScheduledCheckin(); }));
}

void RIRMessagingAuthService::clearScheduledCheckinTimer() {
  std::unique_ptr<platform::Timer> timer;
  {
    platform::RecursiveLock lock(m_mutex);
    // The timer is taken out under the lock and cancelled after the lock is released; the member
    // is left empty either way.
    timer = std::move(m_scheduledCheckinTimer);
  }
  if (timer) timer->cancel();
}

void RIRMessagingAuthService::performScheduledCheckin() {
  // Also clears the timer that just fired, so hasScheduledCheckinTimer reports false and a retry
  // can arm a new one.
  clearScheduledCheckinTimer();
  if (hasValidCheckinInfo()) return;
  fetchCheckinInfoWithHandler(platform::weakTask(
      weak_from_this(), [](std::shared_ptr<RIRMessagingAuthService> self,
                           std::shared_ptr<RIRMessagingCheckinPreferences>, std::optional<platform::Error> error) {
        {
          platform::RecursiveLock lock(self->m_mutex);
          // Counted on every completion, success or error, and read by the backoff calculation.
          ++self->m_checkinRetryCount;
        }
        if (error) {
          RIRMessagingSharedLogger().logLazy(ZULLoggerLevelDebug, kCodeScheduledError,
                                             [&] { return "Checkin error " + error->description() + "."; });
          // The retry goes through the main queue and scheduleCheckin(false). That call does
          // nothing if valid credentials arrived meanwhile; otherwise it arms the next backed-off
          // timer.
          platform::mainQueue().async(platform::weakTask(
              std::weak_ptr<RIRMessagingAuthService>(self),
              [](std::shared_ptr<RIRMessagingAuthService> service) { service->scheduleCheckin(false); }));
        } else {
          RIRMessagingSharedLogger().logFuncDebug(kCodeScheduledSuccess, "Checkin success.");
        }
      }));
}

double RIRMessagingAuthService::calculateNextCheckinRetryIntervalInSeconds() const {
  const int32_t count = checkinRetryCount();
  // Counts above 9 go straight to the cap. Below that, 2^count is capped: count 0 gives 1 second,
  // 4 gives 16, and 5 or more gives 32.
  if (count > 9) return kMaxRetryInterval;
  return std::min(std::pow(2.0, count), kMaxRetryInterval);
}

// Invalidates the check-in service's session; later check-ins through it fail at once with a
// no-checkin error.
void RIRMessagingAuthService::stopCheckinRequest() { m_checkinService->stopFetching(); }

void RIRMessagingAuthService::resetCheckinWithHandler(ErrorHandler handler) {
  std::weak_ptr<RIRMessagingAuthService> weakSelf = weak_from_this();
  m_checkinStore->removeCheckinPreferencesWithHandler([weakSelf, handler](std::optional<platform::Error> error) {
    // The in-memory pointer is dropped only when the store removed its data without error and the
    // service still exists. The handler hears the store's result either way.
    if (std::shared_ptr<RIRMessagingAuthService> self = weakSelf.lock(); self && !error) {
      platform::RecursiveLock lock(self->m_mutex);
      self->m_checkinPreferences.reset();
    }
    if (handler) handler(error);
  });
}
