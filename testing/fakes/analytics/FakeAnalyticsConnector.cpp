/*
 * Implements the recording analytics connector. Each write (logged event, set or cleared
 * conditional property) appends a Call under m_mutex, and set and clear also update that origin's
 * property list in m_properties. The read accessors return copies taken under the same lock. The
 * user-properties answer is handed to its callback on m_queue.
 */
#include "testing/fakes/analytics/FakeAnalyticsConnector.h"

#include "sdk/core/RIRComponentContainer.h"

namespace testkit {

void FakeAnalyticsConnector::registerLibrary(const std::shared_ptr<FakeAnalyticsConnector>& connector) {
  // The registrant lambda captures the shared_ptr, so the connector stays alive as long as the
  // library is registered. Every container built afterwards gets this same instance, created
  // lazily on first request.
  RIRComponentContainer::registerAsComponentRegistrant(
      RIRLibrary{"FakeAnalyticsConnector", [connector] {
                   return std::vector<RIRComponent>{RIRComponent::componentWithProtocol(
                       RIRProtocol::of<ROZAdavurudoInterop>(), RIRComponentTimingLazy,
                       [connector](RIRComponentContainer&, bool& isCacheable) -> std::shared_ptr<RIRComponentInstance> {
                         // Marking the instance cacheable lets the container keep it, so later
                         // lookups return the same connector the test inspects.
                         isCacheable = true;
                         return connector;
                       })};
                 }});
}

void FakeAnalyticsConnector::setMaxUserProperties(int32_t limit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_maxUserProperties = limit;
}

void FakeAnalyticsConnector::setUserProperties(platform::Dictionary properties) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Stores a copy, so later edits to the caller's dictionary do not change what
  // getUserPropertiesWithCallback answers.
  m_userProperties = properties.copy();
}

std::vector<FakeAnalyticsConnector::Call> FakeAnalyticsConnector::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

platform::Array FakeAnalyticsConnector::properties(const std::string& origin) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  platform::Array list;
  auto found = m_properties.find(origin);
  if (found != m_properties.end()) {
    // Each property is copied into the array, so callers cannot alter the stored list. An unknown
    // origin yields an empty array.
    for (const platform::Dictionary& property : found->second) list.append(platform::Value(property.copy()));
  }
  return list;
}

std::vector<std::string> FakeAnalyticsConnector::origins() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> result;
  for (const auto& [origin, list] : m_properties) {
    // Origins whose list became empty are skipped. clearConditionalUserProperty and
    // setConditionalUserProperty create a map entry through operator[] even when nothing remains,
    // so the key alone does not mean properties exist.
    if (!list.empty()) result.push_back(origin);
  }
  return result;
}

void FakeAnalyticsConnector::logEventWithOrigin(const std::string& origin, const std::string& name,
                                                const std::optional<platform::Dictionary>& parameters) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Absent parameters are recorded as an empty dictionary, so a test cannot tell absent parameters
  // from empty ones.
  m_calls.push_back({Call::Kind::Log, origin, name, {}, parameters ? parameters->copy() : platform::Dictionary()});
}

void FakeAnalyticsConnector::getUserPropertiesWithCallback(std::function<void(platform::Dictionary)> callback) {
  platform::Dictionary properties;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The snapshot is taken now, under the lock. A setUserProperties call made before the callback
    // runs does not change the answer.
    properties = m_userProperties.copy();
  }
  // The callback runs later on the connector's own serial queue, outside the lock. Tests call
  // waitForQueue() to be sure it has run.
  m_queue.async([callback, properties] { callback(properties); });
}

platform::Array FakeAnalyticsConnector::conditionalUserProperties(const std::string& origin,
                                                                  const std::string& propertyNamePrefix) {
  // Counted before reading, and not under m_mutex because the counter is atomic. properties() then
  // takes the lock itself.
  ++m_queries;
  platform::Array all = properties(origin);
  platform::Array matching;
  for (const platform::Value& property : all) {
    // rfind with position 0 is a prefix test: with prefix "ab", "abc" matches and "cab" does not.
    // An empty prefix matches every property.
    if (property["name"].stringValue().rfind(propertyNamePrefix, 0) == 0) matching.append(property);
  }
  return matching;
}

// The origin argument is ignored; every origin gets the same configured limit.
int32_t FakeAnalyticsConnector::maxUserProperties(const std::string&) {
  ++m_queries;
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_maxUserProperties;
}

void FakeAnalyticsConnector::setConditionalUserProperty(const platform::Dictionary& property) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const platform::Dictionary copy = property.copy();
  m_calls.push_back({Call::Kind::Set, copy.get("origin").stringValue(), copy.get("name").stringValue(), {}, copy});
  std::vector<platform::Dictionary>& list = m_properties[copy.get("origin").stringValue()];
  // A property already stored under the same name is removed before the new one is appended.
  // Re-setting "a" in [a, b] therefore gives [b, a].
  std::erase_if(list, [&](const platform::Dictionary& existing) { return existing.get("name") == copy.get("name"); });
  list.push_back(copy);
}

void FakeAnalyticsConnector::clearConditionalUserProperty(const std::string& userPropertyName,
                                                          const std::string& origin, const std::string& clearEventName,
                                                          const platform::Dictionary& clearEventParameters) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back({Call::Kind::Clear, origin, userPropertyName, clearEventName, clearEventParameters.copy()});
  std::vector<platform::Dictionary>& list = m_properties[origin];
  // Removes by name within this origin only. Clearing a name that is not present still records the
  // Call and leaves the list unchanged.
  std::erase_if(list, [&](const platform::Dictionary& p) { return p.get("name").stringValue() == userPropertyName; });
}

}  // namespace testkit
