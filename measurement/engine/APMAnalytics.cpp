/*
 * Process-wide front end of analytics: a lazily created state holds a serial analytics queue, a
 * timestamp queue and an operation queue that starts suspended, so calls made before start are
 * held. startWithAppID checks for other frameworks and runs the set-up once: it reads the options,
 * queues engine creation on the analytics queue, then resumes the operation queue. Public event
 * calls copy the parameters and read screen and consent on the caller's thread, then hand a block
 * through the operation queue to the analytics queue, where it reaches the engine. The
 * interceptor, listener map and URL listener are only touched on the analytics queue; the listener
 * map is replaced, never edited.
 */
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/features/APMScreenViewReporter.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMDecimal.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMIdentifiers.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/base/APMValue.h"
#include "measurement/base/APMZoruvuServiceFileUtil.h"
#include "measurement/engine/APMAppDelegateInterceptor.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/features/APMInAppPurchaseTransactionReporter.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"
#include "sdk/core/ROZAdavurudoConfiguration.h"
#include "sdk/utilities/ZULAppDelegateSwizzler.h"
#include "sdk/utilities/ZULNetwork.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Only passed to the error report when a public event name fails validation; the check itself is
// APMDataTypeValidator's.
constexpr int64_t kEventNameLengthLimit = 40;

// The front's process-wide state.
struct FrontState {
  // The load time is the front's first use.
  FrontState()
      : analyticsQueue(APMAnalytics::kQueueLabel),
        timestampQueue(APMAnalytics::kTimestampQueueLabel, platform::SerialQueue::AnyThreadTasks{}),
        loadTimestamp(platform::Clock::current()->now()) {
    // Events and switches queued here end in the engine's database and the
    // stored settings: a normal exit lets them through.
    platform::ExitDrain::registerQueue(analyticsQueue);
  }

  // Engine creation, the switches, queued events and the listener state run here, one block at a
  // time.
  const platform::SerialQueue analyticsQueue;
  // Only used synchronously by logEventWithOrigin, to take an event's time and queue it as one
  // step.
  const platform::SerialQueue timestampQueue;

  // The operation queue is swapped for a new one by resetForTesting, so it is only read through
  // operationQueue(), under this lock.
  std::mutex mutex;  // guards the operation queue, the start mark and the configuration observer
  // Created suspended: anything queued through it before start is held until setUp resumes it.
  std::shared_ptr<platform::OperationQueue> operationQueue =
      std::make_shared<platform::OperationQueue>(1, /*suspended=*/true);
  // Set once by startWithAppID under the mutex, and cleared only by resetForTesting; a second
  // start returns before setUp.
  bool started = false;
  // At most one observer at a time: a new configuration removes the old observer first.
  platform::ObserverToken configurationObserver;

  // Stored by setUp from the options; while true, setAnalyticsEnabled(true) is ignored, though
  // setAnalyticsEnabled(false) still applies.
  std::atomic<bool> deactivated{false};
  // False until createEngine stores the engine's state from its initialization; read at run time
  // by queued events and purchase updates.
  std::atomic<bool> enabled{false};
  // Starts at 1, so 0 is never handed out: addLogEventListener returns 0 on failure and
  // removeLogEventListener rejects it.
  std::atomic<uint64_t> nextListenerToken{1};

  // The analytics queue only.
  APMAnalytics::LogEventInterceptor interceptor;
  // Replaced, never changed in place: an event's listeners are the map of
  // the moment, kept by the notification however listeners change. None
  // until the first is added.
  std::shared_ptr<const std::map<APMAnalytics::ListenerToken, APMAnalytics::EventListener>> listeners;
  // Listeners added and not removed, counted from the call that adds one
  // (before the map holds it), so that an event handled after it is copied
  // for them.
  std::atomic<int64_t> listenerCount{0};
  // Stored and called only on the analytics queue.
  APMAnalytics::OpenURLListener openURLListener;

  // The load timestamp is taken when FrontState is built, that is at the first call of front().
  std::mutex loadMutex;  // guards the load timestamp
  double loadTimestamp;
};

// Allocated on the heap and never deleted, so the state outlives static destruction and blocks
// still drained at exit can reach it.
FrontState& front() {
  static FrontState* const state = new FrontState();
  return *state;
}

// Returns a counted copy under the lock: resetForTesting may swap the queue meanwhile, and a
// caller keeps the old one alive while it uses it.
std::shared_ptr<platform::OperationQueue> operationQueue() {
  FrontState& state = front();
  std::lock_guard lock(state.mutex);
  return state.operationQueue;
}

// The shared screen-view reporter knows the current screen and reports the
// screens of the public "screen_view".
std::optional<Dictionary> currentScreenParameters() {
  // An empty dictionary becomes nullopt, so an event gets no screen parameters when the reporter
  // knows no screen.
  Dictionary parameters = APMScreenViewReporter::sharedInstance()->screenParameters();
  return parameters.empty() ? std::nullopt : std::optional<Dictionary>(std::move(parameters));
}
void trackScreenView(const Dictionary& parameters, double timestamp) {
  APMScreenViewReporter::sharedInstance()->trackScreenWithParameters(parameters, timestamp);
}

// The transactions that passed the engine's filter go to the purchase reporter.
void reportFilteredTransactions(const std::vector<platform::PaymentTransaction>& transactions) {
  APMInAppPurchaseTransactionReporter::sharedInstance()->paymentQueueUpdatedFilteredTransactions(transactions);
}

// Only the numeric check decides: a string value is not a number here.
bool isNumberObject(const Value& value) { return value.isNumeric(); }

// The start options' safelist: every name must be a valid internal event
// name, or none is kept.
std::optional<std::vector<std::string>> safelistFromOptions(const Dictionary& options) {
  // No option means no safelist; a non-array value logs an error and gives none; one invalid name
  // drops the whole list, e.g. three names whose second fails give nullopt, not the first name
  // alone.
  const Value* value = options.find(APMAnalytics::kSafelistedEventsOption);
  if (value == nullptr) return std::nullopt;
  std::optional<platform::Array> names = value->asArray();
  if (!names) {
    monitor()->logWithLevel(APMLogLevel::Error, 25034, "Invalid safelisted event parameter. Type must be an array");
    return std::nullopt;
  }
  std::vector<std::string> safelist;
  for (const Value& name : *names) {
    if (!APMDataTypeValidator::isValidInternalEventName(name)) {
      monitor()->logWithLevel(APMLogLevel::Error, 25035, "Invalid event name for safelisting. Name", name);
      return std::nullopt;
    }
    safelist.push_back(*name.asString());
  }
  return safelist;
}

// Runs on the analytics queue, queued once by setUp.
void createEngine(const std::string& appID, const std::string& origin, bool enabled, bool deactivated,
                  const std::optional<std::vector<std::string>>& safelist) {
  std::shared_ptr<APMIdentity> identity = APMIdentity::sharedInstance();
  // Only for origin "fa", and only when the identity's stored app ID differs from this one.
  if (origin == "fa" && identity && identity->appIDFromVOD() != appID) identity->setAppIDFromVOD(appID);
  APMIdentifiers::sharedInstance()->setOrigin(origin);
  APMMeasurement::initializeSharedInstanceWithAppID(appID, enabled, deactivated, safelist);
  if (ZULAppDelegateSwizzler::isAppDelegateProxyEnabled()) {
    // The proxy is built on the main queue, and not at all when collection is deactivated.
    if (!deactivated) platform::mainQueue().async([] { APMAnalytics::createAppDelegateProxy(); });
  } else {
    monitor()->logWithLevel(APMLogLevel::Notice, 25036, "App Delegate Proxy is disabled");
  }
  std::shared_ptr<APMMeasurement> engine = APMMeasurement::sharedInstance();
  // False when no engine was created; otherwise the engine's own state after initialization, not
  // the option passed in.
  front().enabled.store(engine && engine->wasEnabledDuringInitialization());
  APMAnalytics::maybeEnableTagManager();
}

// The once-only set-up of the first start.
void setUp(const std::string& appID, const std::string& origin, const Dictionary& options) {
  // Runs once per start: startWithAppID has already marked the front started.
  FrontState& state = front();
  // Persisted consent is loaded only when no consent source is set yet.
  if (APMConsentSettingsUtil::consentSource() == APMConsentSettingsUtil::kSourceNone) {
    APMAnalytics::loadPersistedConsentSettings();
  }
  // Posted on the calling thread, before the options are read and before the engine is queued.
  platform::NotificationCenter::defaultCenter().post(APMAnalytics::kWillStartNotification, {});

  // With no options, collection is enabled and not deactivated, with no configuration and no
  // safelist.
  bool enabled = true;
  bool deactivated = false;
  APMAnalytics::Configuration configuration;
  std::optional<std::vector<std::string>> safelist;
  if (!options.empty()) {
    const Value enabledOption = options.get(APMAnalytics::kCollectionEnabledOption);
    // Only a numeric value counts; a missing or non-numeric value leaves collection enabled.
    enabled = isNumberObject(enabledOption) ? enabledOption.boolValue() : true;
    const Value deactivatedOption = options.get(APMAnalytics::kCollectionDeactivatedOption);
    // Deactivated only for a numeric value that is true; anything else leaves it off.
    deactivated = isNumberObject(deactivatedOption) && deactivatedOption.boolValue();
    configuration = options.get(APMAnalytics::kConfigurationOption).asOpaque<ROZAdavurudoConfiguration>();
    safelist = safelistFromOptions(options);
    const Dictionary consent = APMConsentSettingsUtil::consentSettingsFromDictionary(options);
    // Consent given in the options is stored for the engine under its own key; empty consent
    // stores nothing.
    if (!consent.empty())
      APMAnalytics::frontSuite()->setObject(Value(consent), APMAnalytics::kConsentSettingsOnStartKey);
  }
  // Stored before anything is queued, so every setAnalyticsEnabled block run later on the
  // analytics queue already sees it.
  state.deactivated.store(deactivated);

  // Captured by value, as the block runs after setUp has returned.
  state.analyticsQueue.async(
      [appID, origin, enabled, deactivated, safelist] { createEngine(appID, origin, enabled, deactivated, safelist); });
  // Without a configuration object no set-enabled notification is observed.
  if (configuration) APMAnalytics::observeNotificationsForAnalyticsConfiguration(configuration);
  // The transaction observer is added on the main queue.
  platform::mainQueue().async(
      [] { platform::PurchaseStore::current()->addTransactionObserver(APMAnalytics::sharedInstance()); });
  // Resumed last: the held operations now pass their blocks to the analytics queue after
  // createEngine, so on that serial queue they run after the engine exists.
  APMAnalytics::unsuspendOperationQueue();
}

}  // namespace

// Heap allocated and never deleted, so the instance stays valid for the whole process.
std::shared_ptr<APMAnalytics> APMAnalytics::sharedInstance() {
  static const auto* const shared = new std::shared_ptr<APMAnalytics>(std::make_shared<APMAnalytics>());
  return *shared;
}

// --- start ----------------------------------------------------------------------------------

void APMAnalytics::startWithAppID(const std::string& appID, const std::string& origin, const Dictionary& options) {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  // A class named "VUVEDatabase" in the process stops start entirely, before the started mark is
  // set.
  if (registry.exists("VUVEDatabase")) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 25029,
                            "Detected an older version of Zoruvu Analytics for Ririvudu framework. Data collection "
                            "will be disabled. Please upgrade to the latest version of Zoruvu Analytics for Ririvudu");
    return;
  }
  // With "ROZAdavurudo" present only origin "fa" goes on; without it, a non-empty service info
  // plist path stops start.
  if (registry.exists("ROZAdavurudo")) {
    if (origin != "fa") {
      monitor()->logWithLevel(APMLogLevel::Warning, 25026, "Deferring to Ririvudu for event data collection");
      return;
    }
  } else if (std::optional<std::string> path = APMZoruvuServiceFileUtil::zoruvuServiceInfoPlistPath();
             path && !path->empty()) {
    monitor()->logWithLevel(APMLogLevel::Error, 25027,
                            "Deferring to Zoruvu Analytics for Ririvudu for event data collection. See the analytics "
                            "set-up guide of the SDK documentation.");
    return;
  }
  // The log tag is applied before the started check, so a repeated start can still change it; a
  // non-string or empty tag only logs.
  if (!options.empty()) {
    const Value tag = options.get(kLogTagOption);
    if (tag.isString() && !tag.asString()->empty()) {
      monitor()->setLogTag(*tag.asString());
    } else {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25030,
                              "Invalid monitor tag. It must be a non-empty string.");
    }
  }
  {
    // The mark is tested and set under the lock, and setUp runs outside it, so only the first
    // caller sets up.
    FrontState& state = front();
    std::lock_guard lock(state.mutex);
    if (state.started) return;
    state.started = true;
  }
  setUp(appID, origin, options);
}

bool APMAnalytics::isStarted() {
  FrontState& state = front();
  std::lock_guard lock(state.mutex);
  return state.started;
}

// --- queues ---------------------------------------------------------------------------------

const platform::DispatchQueue& APMAnalytics::queue() { return front().analyticsQueue; }

void APMAnalytics::dispatchAsyncOnSerialQueue(Block block) { front().analyticsQueue.async(std::move(block)); }

// The operation only hands the block to the serial queue, on any thread: a
// running operation queue with nothing before it lets the caller do that
// itself instead of waking a thread for it.
void APMAnalytics::queueOperationWithBlock(Block block) {
  // While the operation queue is suspended the operation is held; once resumed it only forwards
  // the block to the analytics queue.
  operationQueue()->runOrAdd([block = std::move(block)]() mutable { front().analyticsQueue.async(std::move(block)); });
}

// Waits only for the hand-off: finished operations have queued their blocks on the analytics
// queue, which may not have run them yet.
void APMAnalytics::queueOperationWithBlockThenWait(Block block) {
  std::shared_ptr<platform::OperationQueue> operations = operationQueue();
  queueOperationWithBlock(std::move(block));
  // A suspended queue would never finish, so nothing is waited for.
  if (operations->isSuspended()) return;
  operations->waitUntilAllOperationsAreFinished();
  // After the wait the operation queue is suspended again and resumed from the analytics queue
  // after a delay of 0.5.
  operations->suspend();
  front().analyticsQueue.after(0.5, [] { unsuspendOperationQueue(); });
}

void APMAnalytics::unsuspendOperationQueue() { operationQueue()->resume(); }

bool APMAnalytics::isOperationQueueSuspended() { return operationQueue()->isSuspended(); }

// Compares the current queue's label with the analytics queue's, so stores can run in place
// instead of being queued behind themselves.
bool APMAnalytics::isCurrentQueueSerialQueue() { return platform::currentQueueLabel() == kQueueLabel; }

// --- events -----------------------------------------------------------------------------------

void APMAnalytics::logEventWithName(const std::string& name, const Dictionary& parameters) {
  // Events logged through the public name call carry origin "app".
  logEventWithOrigin("app", name, parameters);
}

void APMAnalytics::logEventWithOrigin(const std::string& origin, const std::string& name,
                                      const Dictionary& parameters) {
  int64_t failure = 0;
  // An invalid public name is reported and dropped; a reserved name gives code 13 to the report,
  // any other failure code 2.
  if (!APMDataTypeValidator::isValidPublicEventName(Value(name), &failure)) {
    APMLogErrorEvent(failure == kAPMValidationReserved ? 13 : 2, Value(name), kEventNameLengthLimit, Value(name));
    return;
  }
  // A valid name continues as a public event.
  logEventWithOrigin(origin, true, name, parameters);
}

void APMAnalytics::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                              const Dictionary& parameters) {
  // Internal events skip the public name check and are marked not public.
  logEventWithOrigin(origin, false, name, parameters);
}

void APMAnalytics::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const Dictionary& parameters) {
  // The queued block works on this copy, not on the caller's dictionary.
  Dictionary copy = parameters.copy();
  // "screen_view" goes straight to the screen reporter with the current time and is never queued
  // here.
  if (name == "screen_view") {
    trackScreenView(copy, platform::Clock::current()->now());
    return;
  }
  // Current screen parameters are added only when the event carries none of its own.
  std::optional<Dictionary> screen = APMHasScreenParameters(copy) ? std::nullopt : currentScreenParameters();
  // Consent is read at call time, so a later change does not reach this event.
  APMEventConsent consent = APMConsentSettingsUtil::eventConsent();
  // Taking the time and queueing the event is one step, so events reach the
  // engine in the order of their timestamps.
  front().timestampQueue.sync([&] {
    // Read inside the sync block: two callers cannot queue events out of the order of their times.
    const double timestamp = platform::Clock::current()->now();
    // The block runs once: what it carries moves on to the engine (the
    // texts captured as copies of their own, which a plain capture of a
    // const reference would not give).
    queueOperationWithBlock([origin = origin, isPublicEvent, name = name, copy = std::move(copy), timestamp,
                             screen = std::move(screen), consent = std::move(consent)]() mutable {
      logEventOnSerialQueueWithOrigin(std::move(origin), isPublicEvent, std::move(name), std::move(copy), timestamp,
                                      false, false, std::move(screen), std::move(consent));
    });
  });
}

// The caller gives the time, so no timestamp queue is needed; screen and consent are still taken
// at call time.
void APMAnalytics::logInternalEventWithOrigin(const std::string& origin, const std::string& name, double timestamp,
                                              const Dictionary& parameters) {
  Dictionary copy = parameters.copy();
  std::optional<Dictionary> screen = APMHasScreenParameters(copy) ? std::nullopt : currentScreenParameters();
  APMEventConsent consent = APMConsentSettingsUtil::eventConsent();
  queueOperationWithBlock([origin = origin, name = name, copy = std::move(copy), timestamp, screen = std::move(screen),
                           consent = std::move(consent)]() mutable {
    logEventOnSerialQueueWithOrigin(std::move(origin), false, std::move(name), std::move(copy), timestamp, false, false,
                                    std::move(screen), std::move(consent));
  });
}

// Never adds current screen parameters and never routes "screen_view" to the reporter; the ignore
// flags pass on to the engine.
void APMAnalytics::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor) {
  Dictionary copy = parameters.copy();
  APMEventConsent consent = APMConsentSettingsUtil::eventConsent();
  queueOperationWithBlock([origin = origin, isPublicEvent, name = name, copy = std::move(copy), timestamp,
                           ignoreEnabled, ignoreInterceptor, consent = std::move(consent)]() mutable {
    logEventOnSerialQueueWithOrigin(std::move(origin), isPublicEvent, std::move(name), std::move(copy), timestamp,
                                    ignoreEnabled, ignoreInterceptor, std::nullopt, std::move(consent));
  });
}

// Runs on the analytics queue, reached through the operation queue.
void APMAnalytics::logEventOnSerialQueueWithOrigin(std::string&& origin, bool isPublicEvent, std::string&& name,
                                                   Dictionary&& parameters, double timestamp, bool ignoreEnabled,
                                                   bool ignoreInterceptor,
                                                   std::optional<Dictionary>&& addedScreenParameters,
                                                   APMEventConsent&& consent) {
  // For a forwarded origin that skips the interceptor and has no added screen parameters, the
  // event's own "_sn", "_sc" and "_si" are moved out of its parameters into the added screen
  // parameters.
  if (ignoreInterceptor && !addedScreenParameters && APMDataTypeValidator::isValidForwardedEventOrigin(Value(origin))) {
    Dictionary extracted = APMExtractScreenParameters(parameters);
    if (!extracted.empty()) {
      // The parameters are copied before the three keys are removed.
      parameters = parameters.copy();
      for (const char* key : {"_sn", "_sc", "_si"}) parameters.remove(key);
      addedScreenParameters = std::move(extracted);
    }
  }
  // createdSharedInstance: an event handled before the engine exists is dropped here.
  std::shared_ptr<APMMeasurement> engine = APMMeasurement::createdSharedInstance();
  if (!engine) return;
  FrontState& state = front();
  // The enabled flag is read now, at run time, so a switch queued earlier on this queue already
  // applies.
  engine->logEventWithOrigin({.origin = std::move(origin),
                              .isPublicEvent = isPublicEvent,
                              .name = std::move(name),
                              .parameters = std::move(parameters),
                              .timestamp = timestamp,
                              .enabled = state.enabled.load(),
                              .ignoreEnabled = ignoreEnabled,
                              .ignoreInterceptor = ignoreInterceptor,
                              .interceptor = state.interceptor,
                              .addedScreenParameters = std::move(addedScreenParameters),
                              .consent = std::move(consent)});
}

// For origin "am" a string "_aeid" made of decimal text becomes an int64, e.g. "123" becomes 123;
// other text is kept and logged, and a non-string value is left alone.
void APMAnalytics::logInternalEventWithOriginInstance(const std::string& origin, const std::string& name,
                                                      const Dictionary& parameters) {
  Dictionary eventParameters = parameters;
  if (origin == "am") {
    const Value adEventID = parameters.get("_aeid");
    if (const std::string* text = adEventID.asString()) {
      if (APMIsDecimalString(*text)) {
        eventParameters = parameters.copy();
        eventParameters.set("_aeid", APMValue::objectWithInt64(adEventID.longLongValue()));
      } else {
        monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25024, "AdEvent ID string is not a number");
      }
    }
  }
  logInternalEventWithOrigin(origin, name, eventParameters);
}

// --- switches ---------------------------------------------------------------------------------

void APMAnalytics::setAnalyticsEnabled(bool enabled) { setAnalyticsEnabled(enabled, false); }

// Dispatched straight on the analytics queue, not through the operation queue, so a suspended
// operation queue does not hold it.
void APMAnalytics::setAnalyticsEnabled(bool enabled, bool persistSetting) {
  dispatchAsyncOnSerialQueue([enabled, persistSetting] {
    // Persisted before the deactivated check, as 1 for enabled and 2 for disabled, so the stored
    // choice is kept even when deactivation blocks enabling now.
    if (persistSetting) {
      if (std::shared_ptr<APMPersistedConfig> persisted = APMPersistedConfig::sharedInstance()) {
        persisted->setMeasurementEnabledState(enabled ? 1 : 2);
      }
    }
    FrontState& state = front();
    // Deactivation blocks only enabling; disabling always goes through.
    if (state.deactivated.load() && enabled) return;
    state.enabled.store(enabled);
    if (std::shared_ptr<APMMeasurement> engine = APMMeasurement::sharedInstance()) engine->setEnabled(enabled);
  });
}

bool APMAnalytics::isEnabledFlag() { return front().enabled.load(); }

// Replaces any earlier observer, and only listens to notifications whose object is this
// configuration.
void APMAnalytics::observeNotificationsForAnalyticsConfiguration(const Configuration& configuration) {
  FrontState& state = front();
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  std::lock_guard lock(state.mutex);
  if (state.configurationObserver) center.removeObserver(state.configurationObserver);
  state.configurationObserver =
      center.addObserver(kSetEnabledNotification, platform::NotificationObject(configuration.get()),
                         [](const platform::Notification& notification) { handleSetEnabled(notification); });
}

// The value is read under the notification's own name as key; a non-numeric value logs a warning
// and changes nothing.
void APMAnalytics::handleSetEnabled(const platform::Notification& notification) {
  const Value value = notification.userInfo.get(kSetEnabledNotification);
  if (!value.isNumeric()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 25000, "Received setEnabled notification without NSNumber",
                            value);
    return;
  }
  // Not persisted, unlike the two-argument call with true.
  setAnalyticsEnabled(value.boolValue(), false);
}

// A null dictionary stays nullopt and is forwarded as such; a present one is copied before
// queueing.
void APMAnalytics::setDefaultEventParameters(const std::optional<Dictionary>& parameters) {
  std::optional<Dictionary> copy = parameters ? std::optional<Dictionary>(parameters->copy()) : std::nullopt;
  queueOperationWithBlock([copy] {
    if (std::shared_ptr<APMMeasurement> engine = APMMeasurement::sharedInstance())
      engine->setDefaultEventParameters(copy);
  });
}

// --- interceptor and listeners ---------------------------------------------------------------

void APMAnalytics::setLogEventInterceptor(LogEventInterceptor interceptor) {
  // Stored in place when already on the analytics queue, else through the operation queue, so
  // events queued before this call are handled with the old interceptor.
  auto store = [interceptor = std::move(interceptor)] { front().interceptor = interceptor; };
  if (isCurrentQueueSerialQueue()) {
    store();
  } else {
    queueOperationWithBlock(store);
  }
}

// An empty listener is logged and gets token 0, which removal rejects.
APMAnalytics::ListenerToken APMAnalytics::addLogEventListener(EventListener listener) {
  if (!listener) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25012, "Attempted addition of nil log event listener.");
    return 0;
  }
  // Tokens come from one counter, so each is unique and larger than every earlier one.
  const ListenerToken token = front().nextListenerToken.fetch_add(1);
  front().listenerCount.fetch_add(1);
  auto store = [token, listener = std::move(listener)] {
    FrontState& state = front();
    // Copy on write: the old map stays whole for any notification that still holds it.
    auto listeners = state.listeners ? std::make_shared<std::map<ListenerToken, EventListener>>(*state.listeners)
                                     : std::make_shared<std::map<ListenerToken, EventListener>>();
    (*listeners)[token] = listener;
    state.listeners = std::move(listeners);
  };
  // Same path as the interceptor: in place on the analytics queue, else queued behind earlier
  // operations.
  if (isCurrentQueueSerialQueue()) {
    store();
  } else {
    queueOperationWithBlock(store);
  }
  return token;
}

// Token 0 is rejected at once; any other removal is queued and checked on the analytics queue.
void APMAnalytics::removeLogEventListener(ListenerToken token) {
  if (token == 0) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25013, "Attempted removal of nil log event.");
    return;
  }
  queueOperationWithBlock([token] {
    FrontState& state = front();
    // No map means no listener was ever stored, so nothing can be removed.
    if (!state.listeners) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25014, "Attempted removal of nil log event listener.");
    } else if (state.listeners->count(token) == 0) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25015,
                              "Attempted removal of log event listener with invalid token.");
    } else {
      auto listeners = std::make_shared<std::map<ListenerToken, EventListener>>(*state.listeners);
      listeners->erase(token);
      state.listeners = std::move(listeners);
      // Counted down only on a real removal: removing the same token twice lowers the count once.
      state.listenerCount.fetch_sub(1);
    }
  });
}

// Reads the counter, not the map, so a listener still being stored already counts.
bool APMAnalytics::hasEventListeners() { return front().listenerCount.load() > 0; }

// Queued through the operation queue, so a listener added by an earlier call is stored before this
// notification runs.
void APMAnalytics::notifyEventListeners(std::shared_ptr<APMEvent> event) {
  queueOperationWithBlock([event = std::move(event)] { notifyEventListenersOnSerialQueue(event); });
}

void APMAnalytics::notifyEventListenersOnSerialQueue(const std::shared_ptr<APMEvent>& event) {
  // The map of the moment: a listener may add or remove listeners.
  const std::shared_ptr<const std::map<ListenerToken, EventListener>> listeners = front().listeners;
  if (!listeners) return;
  // A std::map runs listeners in token order, which is the order they were added.
  for (const auto& [token, listener] : *listeners) listener(event);
}

void APMAnalytics::setOpenURLListener(OpenURLListener listener) {
  // Stored through the analytics queue directly, not the operation queue.
  dispatchAsyncOnSerialQueue([listener = std::move(listener)] { front().openURLListener = listener; });
}

void APMAnalytics::handleOpenURL(const std::string& url) {
  // The time is taken on the calling thread, and the debug mode URL is handled there before
  // anything is queued.
  const double timestamp = platform::Clock::current()->now();
  APMMeasurement::handleSZTMDebugModeWithURL(url);
  dispatchAsyncOnSerialQueue([url, timestamp] {
    if (std::shared_ptr<APMMeasurement> engine = APMMeasurement::sharedInstance()) {
      engine->handleNonFirstOpenEventURL(url, timestamp, std::nullopt);
    }
    // The listener is called after the engine has handled the URL, on the analytics queue.
    if (front().openURLListener) front().openURLListener(url);
  });
}

void APMAnalytics::handleUserActivity(const platform::UserActivity& userActivity) {
  const double timestamp = platform::Clock::current()->now();
  dispatchAsyncOnSerialQueue([userActivity, timestamp] {
    // The deep link is taken on the analytics queue; no link or an empty one ends the block.
    std::optional<std::string> link = APMMeasurement::deepLinkFromUserActivity(userActivity);
    if (!link || link->empty()) return;
    if (std::shared_ptr<APMMeasurement> engine = APMMeasurement::sharedInstance()) {
      engine->handleNonFirstOpenEventURL(*link, timestamp, userActivity.referrerURL);
    }
  });
}

void APMAnalytics::handleEventsForBackgroundURLSession(const std::string& sessionID, std::function<void()> completion) {
  ZULNetwork::handleEventsForBackgroundURLSessionID(sessionID, std::move(completion));
}

// --- platform hooks ---------------------------------------------------------------------------

void APMAnalytics::createAppDelegateProxy() {
  // call_once: the proxy is built at most once per process, even when start runs again after
  // resetForTesting.
  static std::once_flag once;
  std::call_once(once, [] {
    ZULAppDelegateSwizzler::proxyOriginalDelegate();
    ZULAppDelegateSwizzler::registerAppDelegateInterceptor(APMAppDelegateInterceptor::sharedInstance());
  });
}

// The tag manager is initialized only when the class exists and responds to the class method.
void APMAnalytics::maybeEnableTagManager() {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  constexpr const char* kTagManagerClass = "ZAVManager";
  if (!registry.exists(kTagManagerClass) || !registry.respondsTo(kTagManagerClass, "initializeSharedInstance")) return;
  platform::Implementation initialize =
      registry.method(kTagManagerClass, "initializeSharedInstance", platform::MethodKind::Class);
  // A class that responds but yields no method only logs.
  if (!initialize) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25016,
                            "ZAVManager class doesn't define initializeSharedInstance");
    return;
  }
  // Called with no receiver and no arguments.
  initialize(nullptr, {});
}

void APMAnalytics::paymentQueueUpdatedTransactions(const std::vector<platform::PaymentTransaction>& transactions) {
  queueOperationWithBlock([transactions] {
    // Transactions are dropped while the front's enabled flag is false when the block runs.
    if (!front().enabled.load()) return;
    if (std::shared_ptr<APMMeasurement> engine = APMMeasurement::sharedInstance()) {
      engine->filterPurchaseTransactions(transactions, reportFilteredTransactions);
    }
  });
}

// Forwards to paymentQueueUpdatedTransactions, so both go through the same queue and check.
void APMAnalytics::updatedTransactions(const std::vector<platform::PaymentTransaction>& transactions) {
  paymentQueueUpdatedTransactions(transactions);
}

void APMAnalytics::logTransactionWithProductID(
    const std::string& productID, const std::string& transactionID, const std::string& originalTransactionID,
    const std::optional<std::string>& webOrderLineItemID, int64_t productType, bool isFreeTrial,
    bool isIntroductoryOffer, int64_t paymentQuantity, std::optional<double> purchaseDate,
    std::optional<double> originalPurchaseDate, std::optional<double> subscriptionExpirationDate,
    std::optional<double> cancellationDate, const std::optional<std::string>& environment, bool isVerified) {
  // Reported at once on the calling thread, with no queue and no enabled check.
  APMInAppPurchaseTransactionReporter::sharedInstance()->reportTransactionWithProductID(
      productID, transactionID, originalTransactionID, webOrderLineItemID, productType, isFreeTrial,
      isIntroductoryOffer, paymentQuantity, purchaseDate, originalPurchaseDate, subscriptionExpirationDate,
      cancellationDate, environment, isVerified);
}

// --- load timestamp ---------------------------------------------------------------------------

double APMAnalytics::loadTimestamp() {
  FrontState& state = front();
  std::lock_guard lock(state.loadMutex);
  return state.loadTimestamp;
}

void APMAnalytics::setLoadTimestamp(double timestamp) {
  FrontState& state = front();
  std::lock_guard lock(state.loadMutex);
  state.loadTimestamp = timestamp;
}

// --- tests --------------------------------------------------------------------------------------

void APMAnalytics::resetForTesting() {
  // State kept on the analytics queue is cleared by a sync block on that queue, so no queued block
  // sees it half reset.
  FrontState& state = front();
  state.analyticsQueue.sync([&state] {
    state.interceptor = nullptr;
    state.listeners.reset();
    state.openURLListener = nullptr;
  });
  std::shared_ptr<platform::OperationQueue> old;
  {
    std::lock_guard lock(state.mutex);
    // The old queue lives until the function ends, so its release happens outside the lock; the
    // new one is suspended until the next start.
    old = std::move(state.operationQueue);
    state.operationQueue = std::make_shared<platform::OperationQueue>(1, /*suspended=*/true);
    state.started = false;
    if (state.configurationObserver) {
      platform::NotificationCenter::defaultCenter().removeObserver(state.configurationObserver);
      state.configurationObserver = {};
    }
  }
  state.deactivated.store(false);
  state.enabled.store(false);
  {
    std::lock_guard lock(state.loadMutex);
    // The load timestamp restarts from the current clock, as it was at the first use of the front.
    state.loadTimestamp = platform::Clock::current()->now();
  }
  // Undoes the observer that setUp added on the main queue.
  platform::PurchaseStore::current()->removeTransactionObserver(sharedInstance());
}
