/*
 * Checks calls from other SDK components and passes them on to the analytics front. Events and
 * user properties are filtered by origin and name, tagged, and forwarded to ROZAdavurudo or
 * APMAnalytics. Conditional user property dictionaries are turned into typed requests. Those
 * requests are queued on the front's operation queue, where they reach the process-wide controller
 * in call order. Listeners are kept in a per-origin map under m_mutex, and one front listener
 * token is shared by all of them. That token is added with the first listener and removed when the
 * map empties or the connector is destroyed. Events pass from the front, to the connector queue to
 * be simplified, and then to the main queue for delivery.
 */
#include "measurement/engine/ROZAdavurudoConnector.h"

#include "measurement/engine/APMAnalytics.h"

#include <set>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMValue.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/RIRConnectorUtils.h"
#include "measurement/engine/ROZAdavurudo.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/features/APMConditionalUserPropertyController.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/time/Clock.h"
#include "sdk/core/RIRApp.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Logs the key and the class name of the value at the sampled-silent error level. The caller then
// goes on to the next entry, so the property is built without this one.
void ignoreKey(const std::string& key, const Value& value) {
  monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25062,
                          "Ignoring conditional user property entry. Key, class", key, APMPBClassName(value));
}

// The origin's "_cis" value of a campaign event.
std::optional<std::string> campaignIntegration(const std::string& origin) {
  // Only these four origins get a tag. For example, origin "rdl" gives "rdl_integration", and any
  // other origin gives no "_cis".
  if (origin == "rcm" || origin == "rdl" || origin == "riam" || origin == "rrc") return origin + "_integration";
  return std::nullopt;
}

}  // namespace

// The token is 0 if no listener was ever registered, or after the last origin was unregistered, so
// nothing is removed in those cases.
ROZAdavurudoConnector::~ROZAdavurudoConnector() {
  // The front would otherwise keep the forwarding block of a gone connector.
  if (m_logEventListener != 0) ROZAdavurudo::removeLogEventListener(m_logEventListener);
}

std::vector<RIRComponent> ROZAdavurudoConnector::componentsToRegister() {
  return {RIRComponent::componentWithProtocol(
      RIRProtocol::of<ROZAdavurudoInterop>(), RIRComponentTimingLazy,
      [](RIRComponentContainer&, bool& isCacheable) -> std::shared_ptr<RIRComponentInstance> {
        isCacheable = false;
        return std::make_shared<ROZAdavurudoConnector>();
      })};
}

const platform::SerialQueue& ROZAdavurudoConnector::queue() {
  // The queue is created on the first call and never freed, so the returned reference stays valid
  // for the whole life of the process.
  static const auto* const queue = new platform::SerialQueue(kQueueLabel);
  return *queue;
}

// --- events and user properties ------------------------------------------------------------

void ROZAdavurudoConnector::logEventWithOrigin(const std::string& origin, const std::string& name,
                                               const std::optional<Dictionary>& parameters) {
  // Absent parameters become an empty dictionary, so the name filter always has a dictionary to
  // inspect.
  const Dictionary given = parameters ? *parameters : Dictionary();
  // An event that fails the origin check or the name and parameter check is dropped without any
  // log line.
  if (!RIRConnectorUtils::isOriginAllowed(origin) || !RIRConnectorUtils::shouldLogEventWithName(name, given)) return;
  // The tags below are written to a copy, so the caller's dictionary is never changed.
  Dictionary copy = given.copy();
  if (name == "_cmp") {
    // Only "_cmp" events can gain "_cis". For example, origin "rcm" logs "_cmp" with "_cis" set to
    // "rcm_integration", while origin "app" logs it unchanged.
    if (std::optional<std::string> integration = campaignIntegration(origin)) copy.set("_cis", *integration);
  }
  // Only the "_ae" event from origin "clx" gets "_r", set to the integer 1.
  if (name == "_ae" && origin == "clx") copy.set("_r", Value(1LL));
  ROZAdavurudo::logInternalEventWithOrigin(origin, name, copy);
}

void ROZAdavurudoConnector::setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                                      const Value& value) {
  if (!RIRConnectorUtils::isOriginAllowed(origin) || !RIRConnectorUtils::isUserPropertyAllowed(name, origin)) return;
  // A null Value is passed on as an empty optional rather than as a value.
  APMAnalytics::setInternalUserProperty(value.isNull() ? std::nullopt : std::optional<Value>(value), name, origin);
}

int32_t ROZAdavurudoConnector::maxUserProperties(const std::string& origin) {
  if (queue().isCurrent()) {
    // The answer is delivered on this queue: waiting here would wait for itself.
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 25061,
                            "Cannot query Analytics for max user properties on the connector queue. Origin", origin);
    return 0;
  }
  // The answer lives on the heap and is shared with the callback, so a late callback can still
  // write it after a timeout has made this function return. The mutex is needed because the
  // callback writes on the connector queue while this thread reads.
  struct Answer {
    std::mutex mutex;
    int64_t maximum = 0;
  };
  auto answer = std::make_shared<Answer>();
  platform::Semaphore answered;
  APMAnalytics::maxUserPropertiesForOrigin(origin, queue(), [answer, answered](int64_t maximum) {
    {
      std::lock_guard lock(answer->mutex);
      answer->maximum = maximum;
    }
    answered.signal();
  });
  // A timeout answers 0, the same as the on-queue case, so a caller cannot tell a timeout from a
  // limit of 0.
  const bool timedOut = answered.wait(kMaxUserPropertiesWaitSeconds);
  if (timedOut) return 0;
  std::lock_guard lock(answer->mutex);
  // The front's 64-bit answer is narrowed to the interface's 32-bit type.
  return static_cast<int32_t>(answer->maximum);
}

void ROZAdavurudoConnector::getUserPropertiesWithCallback(std::function<void(Dictionary)> callback) {
  // The front is asked to include internal properties, and only the names allowed for queries are
  // kept. The callback runs on the connector queue with simplified values, and a null callback is
  // skipped.
  APMAnalytics::userPropertiesIncludingInternal(true, queue(), [callback](Dictionary properties) {
    Dictionary allowed;
    for (const auto& [name, value] : properties) {
      if (RIRConnectorUtils::isUserPropertyAllowedForQuery(name)) allowed.set(name, value);
    }
    if (callback) callback(simplifiedParametersFromEventParameters(allowed));
  });
}

// --- conditional user properties ------------------------------------------------------------

std::shared_ptr<APMEvent> ROZAdavurudoConnector::eventFromDictionary(const Dictionary& dictionary) {
  const Value* origin = dictionary.find("origin");
  const Value* name = dictionary.find("name");
  // Both origin and name must be strings, otherwise there is no event. Its timestamp falls back to
  // the current clock time and its parameters fall back to an empty dictionary.
  if (origin == nullptr || !origin->isString() || name == nullptr || !name->isString()) return nullptr;
  const Value* timestamp = dictionary.find("timestamp");
  const double when =
      timestamp != nullptr && timestamp->isNumber() ? timestamp->doubleValue() : platform::Clock::current()->now();
  const Value* parameters = dictionary.find("parameters");
  const std::optional<Dictionary> given = parameters != nullptr ? parameters->asDictionary() : std::nullopt;
  return APMEvent::initWithOrigin(*origin->asString(), false, *name->asString(), when, 0, given.value_or(Dictionary()));
}

std::shared_ptr<APMEvent> ROZAdavurudoConnector::eventWithOrigin(const std::string& origin,
                                                                 const std::string& eventName,
                                                                 const Dictionary& parameters) {
  // The event is stamped with the current clock time, the same way a dictionary without a
  // timestamp is.
  return APMEvent::initWithOrigin(origin, false, eventName, platform::Clock::current()->now(), 0, parameters);
}

std::shared_ptr<APMConditionalUserProperty> ROZAdavurudoConnector::conditionalUserPropertyFromDictionary(
    const Dictionary& dictionary) {
  using Property = APMConditionalUserProperty;
  // Entries are read independently, so a bad entry is logged and skipped while the rest still
  // apply. An absent "name" leaves the property with its default name.
  auto property = std::make_shared<Property>();
  for (const auto& [key, value] : dictionary) {
    if (key == "name" || key == "origin" || key == "triggerEventName") {
      if (!value.isString()) {
        ignoreKey(key, value);
      } else if (key == "name") {
        property->setName(*value.asString());
      } else if (key == "origin") {
        property->setOrigin(*value.asString());
      } else {
        property->setTriggerEventName(*value.asString());
      }
    } else if (key == "value") {
      // Only strings and numbers are offered to APMValue. An entry is ignored if it has another
      // type or its conversion yields nothing.
      APMValuePtr typed = value.isString() || value.isNumber() ? APMValue::valueFromObject(value) : nullptr;
      if (typed) {
        property->setValue(typed);
      } else {
        ignoreKey(key, value);
      }
    } else if (key == "triggerTimeout" || key == "timeToLive" || key == "creationTimestamp" ||
               key == "triggeredTimestamp") {
      if (!value.isNumber()) {
        ignoreKey(key, value);
        continue;
      }
      const double number = value.doubleValue();
      // A member pointer picks the setter. For example, "timeToLive" with 3600 calls
      // setTimeToLive(3600).
      void (Property::*set)(double) = key == "triggerTimeout"      ? &Property::setTriggerTimeout
                                      : key == "timeToLive"        ? &Property::setTimeToLive
                                      : key == "creationTimestamp" ? &Property::setCreationTimestamp
                                                                   : &Property::setTriggeredTimestamp;
      ((*property).*set)(number);
    } else if (key == "active") {
      if (value.isNumeric()) {
        property->setActive(value.boolValue());
      } else {
        ignoreKey(key, value);
      }
    } else if (key == "triggeredEvent" || key == "timedOutEvent" || key == "expiredEvent") {
      const std::optional<Dictionary> eventDictionary = value.asDictionary();
      // A value that is not a dictionary, or an event dictionary without string origin and name,
      // is logged and ignored.
      std::shared_ptr<APMEvent> event = eventDictionary ? eventFromDictionary(*eventDictionary) : nullptr;
      if (!event) {
        ignoreKey(key, value);
      } else if (key == "triggeredEvent") {
        property->setTriggeredEvent(event);
      } else if (key == "timedOutEvent") {
        property->setTimedOutEvent(event);
      } else {
        property->setExpiredEvent(event);
      }
    } else {
      ignoreKey(key, value);
    }
  }
  return property;
}

void ROZAdavurudoConnector::setConditionalUserProperty(const Dictionary& dictionary) {
  // An empty dictionary queues nothing.
  if (dictionary.empty()) return;
  std::shared_ptr<APMConditionalUserProperty> property = conditionalUserPropertyFromDictionary(dictionary);
  // The front's road, as the caller's events take it: a set reaches the
  // worker queue behind the events logged before it and ahead of those after.
  APMAnalytics::queueOperationWithBlock([property] {
    // The property is keyed by its own name, which stays at its default if the dictionary had no
    // string "name".
    APMConditionalUserPropertyController::sharedInstance()->setConditionalUserProperty(property, property->name());
  });
}

void ROZAdavurudoConnector::clearConditionalUserProperty(const std::string& userPropertyName, const std::string& origin,
                                                         const std::string& clearEventName,
                                                         const Dictionary& clearEventParameters) {
  // The clear event carries the property's own entry of the parameters, or
  // the only entry there is.
  std::optional<std::pair<std::string, Value>> entry;
  // Take the clear property "score" as an example. The parameters {"score": 5, "x": 1} give the
  // entry score=5, and {"level": 2} gives level=2. The parameters {"a": 1, "b": 2} give no entry,
  // so nothing is cleared.
  if (const Value* own = clearEventParameters.find(userPropertyName); own != nullptr && !own->isNull()) {
    entry.emplace(userPropertyName, *own);
  } else if (clearEventParameters.size() == 1 && !clearEventParameters.begin()->second.isNull()) {
    entry.emplace(clearEventParameters.begin()->first, clearEventParameters.begin()->second);
  }
  if (!entry) return;
  std::shared_ptr<APMEvent> clearEvent =
      eventWithOrigin(origin, clearEventName, Dictionary{{entry->first, entry->second}});
  // The front's road, as for a set.
  APMAnalytics::queueOperationWithBlock([clearEvent = clearEvent ? clearEvent->copy() : nullptr, userPropertyName] {
    APMConditionalUserPropertyController::sharedInstance()->clearConditionalUserPropertyWithClearEvent(
        clearEvent, userPropertyName);
  });
}

platform::Array ROZAdavurudoConnector::conditionalUserProperties(const std::string& origin,
                                                                 const std::string& propertyNamePrefix) {
  platform::Array list;
  // The sets and clears asked for before are still on the front's road: the
  // query waits until the front has handed them to the worker queue, where
  // it then runs behind them. Before the start nothing passes the front (and
  // there is no engine to ask); on the front's queue the wait would wait for
  // itself.
  if (APMAnalytics::isStarted() && !APMAnalytics::isCurrentQueueSerialQueue()) {
    platform::Semaphore passed;
    APMAnalytics::queueOperationWithBlock([passed] { passed.signal(); });
    // When the wait times out, an empty list is returned rather than one that may miss the queued
    // changes.
    if (passed.wait(APMConditionalUserPropertyController::kQueryWaitSeconds)) return list;
  }
  std::optional<APMConditionalUserPropertyController::PropertyList> properties =
      APMConditionalUserPropertyController::sharedInstance()->conditionalUserPropertiesWithNamePrefix(
          Value(propertyNamePrefix), Value(origin));
  if (!properties) return list;
  for (const std::shared_ptr<APMConditionalUserProperty>& property : *properties) {
    // Entries without a name or without a string value are left out, so properties with numeric
    // values never appear in the list.
    if (property->name().empty() || !property->value() || !property->value()->isString()) continue;
    list.append(Value(Dictionary{{"name", property->name()}, {"value", *property->value()->stringValue()}}));
  }
  return list;
}

// --- listeners ---------------------------------------------------------------------------------

void ROZAdavurudoConnector::registerAnalyticsListener(std::shared_ptr<Listener> listener, const std::string& origin) {
  // A null listener or an origin that is not allowed for listeners is ignored.
  if (!listener || !RIRConnectorUtils::isListenerOriginAllowed(origin)) return;
  std::lock_guard lock(m_mutex);
  // The front listener already exists, so only the map changes. The same origin registering again
  // replaces its earlier listener.
  if (m_logEventListener != 0) {
    (*m_listeners)[origin] = std::move(listener);
    return;
  }
  m_listeners.emplace();
  (*m_listeners)[origin] = std::move(listener);
  // The front holds only a weak reference, so the connector can still be destroyed and remove its
  // token. The connector must be owned by a shared_ptr, otherwise weak_from_this is empty and no
  // event is ever delivered.
  std::weak_ptr<ROZAdavurudoConnector> weak = weak_from_this();
  m_logEventListener = ROZAdavurudo::addLogEventListener([weak](const std::shared_ptr<APMEvent>& event) {
    if (std::shared_ptr<ROZAdavurudoConnector> self = weak.lock()) self->deliverEvent(event);
  });
}

void ROZAdavurudoConnector::unregisterAnalyticsListenerWithOrigin(const std::string& origin) {
  APMAnalytics::ListenerToken token = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_listeners) m_listeners->erase(origin);
    // While other origins remain, the shared front listener stays in place.
    if (m_listeners && !m_listeners->empty()) return;
    token = m_logEventListener;
    m_logEventListener = 0;
    m_listeners.reset();
  }
  // A connector that never registered passes no token (the front reports it).
  ROZAdavurudo::removeLogEventListener(token);
}

void ROZAdavurudoConnector::deliverEvent(const std::shared_ptr<APMEvent>& event) {
  if (!event || !RIRConnectorUtils::isEventNameAllowedForListeners(event->name())) return;
  std::vector<std::shared_ptr<Listener>> chosen;
  {
    std::lock_guard lock(m_mutex);
    // A handled event may arrive after the last unregister; it finds no map and is dropped.
    if (!m_listeners) return;
    const auto own = m_listeners->find(event->origin());
    // The listener for the event's own origin wins. Otherwise, an app-origin event goes to every
    // listener. Otherwise, the "clx" listener gets the event if the name is allowed for "clx".
    if (own != m_listeners->end()) {
      chosen.push_back(own->second);
    } else if (RIRConnectorUtils::isAppOrigin(event->origin())) {
      for (const auto& [origin, listener] : *m_listeners) chosen.push_back(listener);
    } else if (RIRConnectorUtils::isEventNameAllowedForListenerOrigin(event->name(), "clx")) {
      const auto clx = m_listeners->find("clx");
      if (clx != m_listeners->end()) chosen.push_back(clx->second);
    }
  }
  if (chosen.empty()) return;
  // Delivery works on a copy, so later changes to the front's event do not reach the listeners.
  std::shared_ptr<APMEvent> copy = event->copy();
  queue().async([chosen, copy] {
    const std::string name = copy->name();
    const Dictionary parameters = simplifiedParametersFromEventParameters(copy->parameters());
    // Simplifying runs on the connector queue, and only the listener calls hop to the main queue.
    platform::mainQueue().async([chosen, name, parameters] {
      for (const std::shared_ptr<Listener>& listener : chosen) listener->messageTriggered(name, parameters);
    });
  });
}

Dictionary ROZAdavurudoConnector::simplifiedParametersFromEventParameters(const Dictionary& parameters) {
  Dictionary simplified;
  for (const auto& [key, value] : parameters) {
    // Plain strings and numbers are kept as they are. Other values are kept only if APMValue reads
    // them as a double, a 64-bit integer or a string. A typed string without a value becomes "",
    // and everything else is dropped.
    if (value.isString() || value.isNumber()) {
      simplified.set(key, value);
    } else if (APMValuePtr typed = APMValue::fromObject(value)) {
      if (typed->isDouble()) {
        simplified.set(key, typed->doubleValue());
      } else if (typed->isInt64()) {
        simplified.set(key, static_cast<long long>(typed->int64Value()));
      } else if (typed->isString()) {
        simplified.set(key, typed->stringValue().value_or(""));
      }
    }
  }
  return simplified;
}

void ROZAdavurudoConnectorRegisterLibrary() {
  // The library is registered under the name and version constants, with componentsToRegister as
  // its component source.
  RIRApp::registerInternalLibrary(RIRLibrary{"ROZAdavurudoConnector", &ROZAdavurudoConnector::componentsToRegister},
                                  ROZAdavurudoConnector::kLibraryName, ROZAdavurudoConnector::kLibraryVersion);
}
