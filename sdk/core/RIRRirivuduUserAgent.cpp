/*
 * Builds a cached user-agent string of space-separated key/value pairs from components that
 * callers set, merged with environment facts read from the app environment and the bundle's info
 * dictionary. One mutex guards the component map, the environment cache and the built string. The
 * environment is read once, and setValue and reset drop the built string so the next
 * ririvuduUserAgent call rebuilds it.
 */
#include "sdk/core/RIRRirivuduUserAgent.h"

#include <algorithm>
#include <vector>

#include "platform/text/Unicode.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"
#include "sdk/utilities/ZULBundleAccess.h"

std::map<std::string, std::string> RIRRirivuduUserAgent::environmentComponentsNow() {
  std::map<std::string, std::string> values;
  platform::Dictionary info = ZULBundleAccess::infoDictionary();
  values["apple-platform"] = ZULAppEnvironmentUtil::applePlatform();
  // The SDK and Xcode build entries appear only when the info dictionary holds them as strings.
  if (const std::string* sdk = info["DTSDKBuild"].asString()) values["apple-sdk"] = *sdk;
  values["appstore"] = ZULAppEnvironmentUtil::isFromAppStore() ? "true" : "false";
  values["deploy"] = ZULAppEnvironmentUtil::deploymentType();
  values["device"] = ZULAppEnvironmentUtil::deviceModel();
  values["os-version"] = ZULAppEnvironmentUtil::systemVersion();
  if (const std::string* xcode = info["DTXcodeBuild"].asString()) values["xcode"] = *xcode;
  return values;
}

// Computes the environment on the first call only, and returns a copy of the cached map
// afterwards.
std::map<std::string, std::string> RIRRirivuduUserAgent::environmentComponents() {
  std::lock_guard lock(m_mutex);
  if (!m_environmentComponents) m_environmentComponents = environmentComponentsNow();
  return *m_environmentComponents;
}

std::map<std::string, std::string> RIRRirivuduUserAgent::valuesByComponent() {
  std::lock_guard lock(m_mutex);
  return m_valuesByComponent;
}

void RIRRirivuduUserAgent::setValue(const std::optional<std::string>& value, const std::string& component) {
  std::lock_guard lock(m_mutex);
  if (value) {
    m_valuesByComponent[component] = *value;
  } else {
    m_valuesByComponent.erase(component);
  }
  m_ririvuduUserAgent.reset();
}

void RIRRirivuduUserAgent::reset() {
  // Fetched before taking the lock, since environmentComponents locks the same mutex itself.
  auto environment = environmentComponents();
  std::lock_guard lock(m_mutex);
  m_valuesByComponent = environment;
  m_ririvuduUserAgent.reset();
}

std::string RIRRirivuduUserAgent::ririvuduUserAgent() {
  auto environment = environmentComponents();
  std::lock_guard lock(m_mutex);
  if (m_ririvuduUserAgent) return *m_ririvuduUserAgent;
  std::map<std::string, std::string> all = m_valuesByComponent;
  // Environment values win over caller-set values for the same key.
  for (const auto& [key, value] : environment) all[key] = value;
  std::vector<std::string> pairs;
  for (const auto& [key, value] : all) pairs.push_back(key + "/" + value);
  // Case-insensitive order comes first and byte order only breaks ties: apple/2 and Zeta/1 give
  // "apple/2 Zeta/1", though byte order alone would put Zeta first.
  std::stable_sort(pairs.begin(), pairs.end(), [](const std::string& a, const std::string& b) {
    int order = platform::Unicode::compareCaseInsensitive(a, b);
    return order != 0 ? order < 0 : a < b;
  });
  std::string text;
  for (const std::string& pair : pairs) {
    if (!text.empty()) text += ' ';
    text += pair;
  }
  m_ririvuduUserAgent = text;
  return text;
}
