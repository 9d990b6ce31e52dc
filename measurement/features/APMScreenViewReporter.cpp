/*
 * Keeps the current screen for the measurement engine and turns each reported screen view into the
 * internal "_vs" event. A reporter is either the lazily built shared one, which reads the hooks
 * installed through installHooks, or a private one with hooks of its own. Each reporter registers
 * for four notifications right after it is built, and routes them through a weak pointer.
 * trackScreenWithParameters checks the name and class and swaps the current screen synchronously
 * on the serial queue. It then queues, in order, the hand-off to the session and ad exposure hooks
 * and the event log.
 */
#include "measurement/features/APMScreenViewReporter.h"

#include <mutex>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMEvent.h"
#include "measurement/base/APMNumericUtil.h"
#include "measurement/base/APMParameterValidation.h"
#include "measurement/base/APMValue.h"
#include "measurement/features/APMSessionReporter.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "platform/app/Application.h"
#include "platform/notifications/ApplicationNotifications.h"
#include "platform/time/Clock.h"

using platform::Dictionary;
using platform::Value;

namespace {

// The process-wide reporter and the installed hooks, both guarded by the one mutex.
struct SharedReporter {
  std::mutex mutex;
  std::shared_ptr<APMScreenViewReporter> reporter;
  APMScreenViewReporter::Hooks hooks;
};

SharedReporter& shared() {
  // Allocated once and never freed, so the state stays reachable during static destruction. The
  // function-local static gives thread-safe first initialisation.
  static SharedReporter* const state = new SharedReporter();
  return *state;
}

// The screen text of a parameter: none when absent, the text when it passes
// the check; a present value that fails answers false.
bool screenText(const Dictionary& parameters, const char* key, std::optional<std::string>* text) {
  const Value* value = parameters.find(key);
  if (value == nullptr || value->isNull()) return true;
  // A present, non-null value must pass the screen-value check before it is read as a string. On
  // failure *text is left untouched.
  if (!APMDataTypeValidator::isValidScreenParameterValue(*value)) return false;
  *text = *value->asString();
  return true;
}

}  // namespace

std::shared_ptr<APMScreenViewReporter> APMScreenViewReporter::sharedInstance() {
  SharedReporter& state = shared();
  std::lock_guard lock(state.mutex);
  // Built under the lock on first use. observeNotifications runs only after the shared_ptr owns
  // the object, because weak_from_this is empty while the constructor runs.
  if (!state.reporter) {
    // No hooks of its own, so hooks() falls back to the installed ones on every call.
    state.reporter = std::shared_ptr<APMScreenViewReporter>(new APMScreenViewReporter(std::nullopt));
    state.reporter->observeNotifications();
  }
  return state.reporter;
}

std::shared_ptr<APMScreenViewReporter> APMScreenViewReporter::initWithHooks(std::optional<Hooks> hooks) {
  // Passing nullopt gives a reporter that behaves like the shared one with respect to hooks.
  std::shared_ptr<APMScreenViewReporter> reporter(new APMScreenViewReporter(std::move(hooks)));
  reporter->observeNotifications();
  return reporter;
}

void APMScreenViewReporter::installHooks(Hooks hooks) {
  SharedReporter& state = shared();
  std::lock_guard lock(state.mutex);
  state.hooks = std::move(hooks);
}

void APMScreenViewReporter::resetSharedInstanceForTesting() {
  // old is declared before the lock, so it is destroyed after the lock is released. The old
  // reporter's destructor therefore removes its observers outside the shared mutex.
  std::shared_ptr<APMScreenViewReporter> old;
  SharedReporter& state = shared();
  std::lock_guard lock(state.mutex);
  old = std::move(state.reporter);
  state.reporter = nullptr;
}

// The instance counter starts at a random value, so the first tracked screen gets that value plus
// one.
APMScreenViewReporter::APMScreenViewReporter(std::optional<Hooks> hooks)
    : m_hooks(std::move(hooks)), m_queue(kQueueLabel), m_currentScreenInstanceID(APMNumericUtil::randomInt64()) {
  // An application that is already active has been initialised as well.
  if (platform::Application::shared()->isActive()) {
    // When the app is already active at construction, the first activation has already happened.
    // From the first background on, the reporter then counts as inactive.
    m_isAppActive.store(true);
    m_appHasBeenInitialized.store(true);
  }
}

APMScreenViewReporter::~APMScreenViewReporter() {
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  // After removal the centre no longer holds callbacks for this reporter. Callbacks already in
  // flight find the weak pointer expired.
  for (const platform::ObserverToken& token : m_observers) center.removeObserver(token);
}

void APMScreenViewReporter::observeNotifications() {
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<APMScreenViewReporter> weak = weak_from_this();
  // Wraps a member-function pointer in a callback that keeps only a weak pointer. The centre never
  // keeps the reporter alive, and a call after destruction does nothing.
  auto route = [weak](void (APMScreenViewReporter::*handler)()) {
    return [weak, handler](const platform::Notification&) {
      if (std::shared_ptr<APMScreenViewReporter> reporter = weak.lock()) ((*reporter).*handler)();
    };
  };
  // handleWindowDidResign has an empty body, so this registration has no effect beyond holding a
  // token.
  m_observers.push_back(center.addObserver(platform::kWindowDidResignKeyNotification, {},
                                           route(&APMScreenViewReporter::handleWindowDidResign)));
  m_observers.push_back(center.addObserver(platform::kApplicationDidBecomeActiveNotification, {},
                                           route(&APMScreenViewReporter::handleApplicationDidBecomeActive)));
  m_observers.push_back(center.addObserver(platform::kApplicationWillResignActiveNotification, {},
                                           route(&APMScreenViewReporter::handleApplicationWillResignActive)));
  m_observers.push_back(center.addObserver(platform::kApplicationDidEnterBackgroundNotification, {},
                                           route(&APMScreenViewReporter::handleApplicationDidEnterBackground)));
}

APMScreenViewReporter::Hooks APMScreenViewReporter::hooks() const {
  // Own hooks win. A copy is returned so that callers invoke the hooks without holding the shared
  // mutex.
  if (m_hooks) return *m_hooks;
  SharedReporter& state = shared();
  std::lock_guard lock(state.mutex);
  return state.hooks;
}

void APMScreenViewReporter::waitUntilIdle() const {
  // An empty synchronous task returns only after every task queued before it on the serial queue
  // has run.
  m_queue.sync([] {});
}

void APMScreenViewReporter::getScreenName(std::optional<std::string>* screenName,
                                          std::optional<std::string>* screenClass) const {
  // With both outputs null, the current screen is not even read.
  if (screenName == nullptr && screenClass == nullptr) return;
  std::optional<APMScreen> current = currentScreen();
  if (screenName) *screenName = current ? current->name() : std::nullopt;
  if (screenClass) *screenClass = current ? current->className() : std::nullopt;
}

std::optional<APMScreen> APMScreenViewReporter::currentScreen() const {
  std::lock_guard lock(m_currentScreenMutex);
  return m_currentScreen;
}

// Every logged event asks: none is an empty dictionary without storage
// (nothing to allocate and release for it).
Dictionary APMScreenViewReporter::screenParameters() const {
  if (isInactiveAfterInitialization() || !m_allowScreenParameters.load()) return Dictionary::withoutStorage();
  std::optional<APMScreen> current = currentScreen();
  return current ? APMScreenParametersFromScreen(*current, true) : Dictionary::withoutStorage();
}

void APMScreenViewReporter::setScreenName(const std::optional<std::string>&, const std::optional<std::string>&) {
  // Both arguments are ignored. The call only logs a warning and changes no state.
  monitor()->logWithLevel(APMLogLevel::Warning, 31000,
                          "Ignoring call to setScreenName:screenClass:. Screen reporting is disabled.");
}

// fetch_add returns the old value, and adding one in unsigned arithmetic gives the new value
// without signed overflow. For example, INT64_MAX becomes INT64_MIN.
int64_t APMScreenViewReporter::incrementScreenInstanceID() {
  // Wraps like the 64-bit counter it is.
  return static_cast<int64_t>(static_cast<uint64_t>(m_currentScreenInstanceID.fetch_add(1)) + 1);
}

void APMScreenViewReporter::trackScreenWithParameters(const Dictionary& parameters, double timestamp) {
  // Before the first activation this check passes, so screens reported during launch are tracked.
  if (isInactiveAfterInitialization()) {
    monitor()->logWithLevel(APMLogLevel::Warning, 31026, "Cannot log screen view event when the app is not active");
    return;
  }
  std::optional<std::string> name;
  std::optional<std::string> className;
  // Any invalid name or class rejects the whole view before an instance number is used up.
  if (!screenText(parameters, "screen_name", &name)) {
    monitor()->logWithLevel(APMLogLevel::Warning, 31027, "Received invalid name for screen",
                            parameters.get("screen_name"));
    return;
  }
  if (!screenText(parameters, "screen_class", &className)) {
    monitor()->logWithLevel(APMLogLevel::Warning, 31028, "Received invalid class for screen",
                            parameters.get("screen_class"));
    return;
  }
  APMScreen screen(name, className, incrementScreenInstanceID());
  screen.setIsManuallyTracked(true);
  screen.setEventTimestamp(timestamp);
  monitor()->logWithLevel(APMLogLevel::Debug, 31029, "Logging screen view with screen name and screen class",
                          name ? Value(*name) : Value(), className ? Value(*className) : Value());
  std::optional<APMScreen> previous;
  // Synchronous, so the current screen is replaced before this call returns. previous is read in
  // the same locked step, so consecutive views always pair each screen with the one it replaced.
  m_queue.sync([&] {
    std::lock_guard lock(m_currentScreenMutex);
    previous = m_currentScreen;
    m_currentScreen = screen;
  });
  std::weak_ptr<APMScreenViewReporter> weak = weak_from_this();
  // The task captures copies of the screens and parameters. It is dropped if the reporter is gone
  // by the time it runs.
  m_queue.async([weak, previous, screen, parameters] {
    std::shared_ptr<APMScreenViewReporter> reporter = weak.lock();
    if (!reporter) return;
    // The change hand-off runs before the event log. The session reporter therefore handles the
    // change before "_vs" cuts the freeride engagement time.
    reporter->postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
    // The parameters are checked as a "screen_view" event. The name and class are removed because
    // the screen's own parameters are added later. A failed check passes none, and the event
    // carries only screen parameters.
    std::optional<Dictionary> validated = APMValidateEventParameters(parameters, Value("screen_view"), true, false);
    if (validated) {
      validated->remove("screen_name");
      validated->remove("screen_class");
    }
    reporter->logViewScreenEventWithPreviousScreen(previous, screen, validated);
  });
}

void APMScreenViewReporter::postScreenDidChangeNotificationWithPreviousScreen(
    const std::optional<APMScreen>& previousScreen, const std::optional<APMScreen>& newScreen) {
  // Unlike the checks on the log path, this needs an actual activation. Screen changes before the
  // first activation reach no hook.
  if (!m_isAppActive.load() || !m_allowPostScreenDidChangeNotification.load()) return;
  const Hooks current = hooks();
  // The session reporter hears about a change only when a previous screen exists.
  if (previousScreen && current.sessionReporter) {
    if (std::shared_ptr<APMSessionReporter> sessions = current.sessionReporter()) {
      sessions->handleScreenDidChangeFromScreen(previousScreen, newScreen);
    }
  }
  if (current.adExposureScreenDidChange) {
    // Each screen becomes its parameter dictionary, and an absent screen stays absent.
    auto parameters = [](const std::optional<APMScreen>& screen) -> std::optional<Dictionary> {
      return screen ? std::optional<Dictionary>(APMScreenParametersFromScreen(*screen)) : std::nullopt;
    };
    current.adExposureScreenDidChange(parameters(previousScreen), parameters(newScreen));
  }
}

void APMScreenViewReporter::logViewScreenEventWithPreviousScreen(const std::optional<APMScreen>& previousScreen,
                                                                 const std::optional<APMScreen>& newScreen,
                                                                 const std::optional<Dictionary>& parameters) {
  // Nothing is logged without a new screen.
  if (!newScreen || !m_allowScreenViewEvent.load()) return;
  if (isInactiveAfterInitialization()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 31013, "Screen view event not logged. App is not active.");
    return;
  }
  const Hooks current = hooks();
  Dictionary eventParameters = parameters ? parameters->copy() : Dictionary();
  // Screen parameters are set after the validated ones, so they overwrite any parameter with the
  // same key.
  for (const auto& [key, value] : APMScreenParametersFromScreen(*newScreen, true)) eventParameters.set(key, value);
  if (previousScreen) {
    for (const auto& [key, value] : APMPreviousScreenParametersFromScreen(*previousScreen)) {
      eventParameters.set(key, value);
    }
    // "_et" is added only with a previous screen, efficient reporting on and a session reporter
    // present. The cut resets the freeride mark, and only a positive time is kept: 2.5 s since the
    // last cut gives 2500.
    if (current.efficientEngagementReportingEnabled && current.efficientEngagementReportingEnabled() &&
        current.sessionReporter) {
      if (std::shared_ptr<APMSessionReporter> sessions = current.sessionReporter()) {
        const int64_t milliseconds = sessions->cutFreerideEngagementTimeMillis();
        if (milliseconds > 0) eventParameters.set("_et", APMValue::objectWithInt64(milliseconds));
      }
    }
  }
  eventParameters.set("_mst", APMValue::objectWithInt64(1));
  // When the check fails, m_previousScreen keeps its old value and nothing is logged.
  if (!APMHasScreenParameters(eventParameters)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 31012,
                            "Screen view event not logged. Screen parameters were empty");
    return;
  }
  m_previousScreen = newScreen;
  // A tracked screen keeps the caller's timestamp and origin "app". Any other screen uses the
  // clock's current time and origin "auto".
  const double timestamp =
      newScreen->isManuallyTracked() ? newScreen->eventTimestamp() : platform::Clock::current()->now();
  if (current.logInternalEvent) {
    current.logInternalEvent(newScreen->isManuallyTracked() ? "app" : "auto", "_vs", timestamp, eventParameters);
  }
}

void APMScreenViewReporter::handleApplicationDidBecomeActive() {
  // Becoming active also marks the app as initialised. Only handleApplicationDidEnterBackground
  // clears the active flag.
  m_isAppActive.store(true);
  m_appHasBeenInitialized.store(true);
  const Hooks current = hooks();
  if (current.sessionReporter) {
    if (std::shared_ptr<APMSessionReporter> sessions = current.sessionReporter()) sessions->handleAppDidBecomeActive();
  }
  if (current.adExposureDidBecomeActive) current.adExposureDidBecomeActive();
}

// Resigning leaves m_isAppActive set. The session reporter receives no screen here.
void APMScreenViewReporter::handleApplicationWillResignActive() {
  const Hooks current = hooks();
  if (current.sessionReporter) {
    if (std::shared_ptr<APMSessionReporter> sessions = current.sessionReporter()) {
      sessions->handleAppWillResignActiveWithScreen(std::nullopt);
    }
  }
  if (current.adExposureWillResignActive) current.adExposureWillResignActive();
}

// The only place the active flag becomes false, so isInactiveAfterInitialization turns true only
// in the background.
void APMScreenViewReporter::handleApplicationDidEnterBackground() { m_isAppActive.store(false); }
