// Deep links, campaigns and debug mode by address (class APMDeepLinks; the
// deferred deep link is APMDeferredDeepLink).
//
// Addresses come from outside: their query is read through the platform URL
// parser (or, for text it refuses, from the first "?" up to "#"), arguments
// are percent-decoded and a malformed escape stays as written. Nothing here
// raises; every failure is a monitor line.
#include <algorithm>
#include <mutex>
#include <set>

#include "measurement/base/APMDataTypeValidator.h"
#include "measurement/base/APMDataUtil.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/engine/deep-links/APMDeepLinks.h"
#include "measurement/engine/deep-links/APMStoredDeepLink.h"
#include "measurement/engine/events/APMEventRoad.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"
#include "platform/text/Url.h"

namespace {

using platform::Dictionary;
using platform::Value;

// Address query key -> campaign event parameter.
const std::pair<const char*, const char*> kCampaignParameters[] = {
    {"aclid", "aclid"},
    {"anid", "anid"},
    {"utm_campaign", "campaign"},
    {"cis", "_cis"},
    {"utm_content", "content"},
    {"cp1", "cp1"},
    {"dclid", "dclid"},
    {"gad_source", "gad_source"},
    {"gclid", "gclid"},
    {"gbraid", "gbraid"},
    {"utm_medium", "medium"},
    {"utm_source", "source"},
    {"srsltid", "srsltid"},
    {"utm_term", "term"},
    {"utm_id", "campaign_id"},
    {"utm_creative_format", "creative_format"},
    {"utm_marketing_tactic", "marketing_tactic"},
    {"utm_source_platform", "source_platform"},
    {"sfmc_id", "sfmc_id"},
};

// A query counts as a campaign only when one of these keys has a non-empty value, or when any key
// starts with "gad_" (see isValidCampaignURLParamDictionary).
const char* const kRequiredCampaignKeys[] = {"utm_campaign", "gclid", "utm_medium", "utm_source", "gbraid",
                                             "utm_id",       "dclid", "srsltid",    "sfmc_id"};

// These keys are stripped from the event parameters whenever shouldAllowClickID answers false.
const char* const kClickIDs[] = {"gclid", "dclid", "srsltid"};

constexpr const char* kGadPrefix = "gad_";
constexpr const char* kSearchHostPattern = R"(^(www\.)?zoruvu(\.com?)?(\.[a-z]{2}t?)?$)";

// Case-sensitive: "GAD_source" has no prefix. It then goes through the campaign table, where it is
// not found.
bool hasGadPrefix(const std::string& key) { return key.starts_with(kGadPrefix); }

// The "gad_" entries the stored ad campaign info keeps, in the parameters'
// order. Every later upload carries them, so they are bounded as the
// campaign event's own parameters are: names and values within the event's
// lengths, and at most the event's parameter limit of them, the first by
// name (the event trims its parameters from the last name on).
std::vector<std::pair<std::string, std::string>> keptGadEntries(const Dictionary& parameters) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : parameters) {
    const std::string* text = value.asString();
    // Values that are not text, or that are empty, are skipped before any length check.
    if (!hasGadPrefix(key) || text == nullptr || text->empty()) continue;
    // The name limit counts code points, not bytes, so a multi-byte name is measured by its
    // characters.
    if (static_cast<int64_t>(platform::Unicode::codePointCount(key)) > APMDataTypeValidator::kMaxParameterNameLength ||
        !fitsCampaignValue(*text)) {
      continue;
    }
    entries.emplace_back(key, *text);
  }
  // A negative limit clamps to 0, which drops every entry.
  const auto limit = static_cast<size_t>(std::max<int64_t>(0, APMDataTypeValidator::maxPublicEventParams()));
  if (entries.size() > limit) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) names.push_back(entry.first);
    // This moves the limit smallest names to the front in any order. With names gad_c, gad_a and
    // gad_b and a limit of 2, gad_a and gad_b are kept.
    std::nth_element(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(limit), names.end());
    const std::set<std::string> kept(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(limit));
    // Filtering by name keeps the survivors in the parameters' original order rather than sorted
    // order.
    std::erase_if(entries, [&kept](const auto& entry) { return kept.count(entry.first) == 0; });
  }
  return entries;
}

// Linear lookup in the table. "utm_term" gives "term"; a key not in the table gives nullptr and is
// left out of the event.
const char* campaignParameterName(const std::string& key) {
  for (const auto& [queryKey, name] : kCampaignParameters) {
    if (key == queryKey) return name;
  }
  return nullptr;
}

// The query of an address as written (percent-encoded).
std::string queryOfAddress(const std::string& address) {
  if (std::optional<platform::Url> url = platform::Url::parse(address)) {
    // An address with no query gives "", and the empty text then gives no arguments.
    return url->percentEncodedQuery().value_or("");
  }
  // Fallback for text the parser refuses. For "x y#z?a=1#f" the search for "#" starts after the
  // "?", so the result is "a=1"; with no "?" the result is "".
  const size_t question = address.find('?');
  if (question == std::string::npos) return "";
  const size_t hash = address.find('#', question + 1);
  return address.substr(question + 1, hash == std::string::npos ? std::string::npos : hash - question - 1);
}

Dictionary queryArguments(const std::string& address) {
  return apm_dictionaryWithHttpArgumentsString(queryOfAddress(address));
}

bool isSearchHost(const std::string& host) {
  // Compiled once per process. If compiling fails, every host is treated as not the search host.
  static const platform::Result<platform::Regex> pattern = platform::Regex::compile(kSearchHostPattern);
  if (!pattern) return false;
  // A match error counts the same as no match.
  platform::Result<std::optional<platform::RegexMatch>> match = pattern->firstMatch(host);
  return match && match->has_value();
}

// "gs" when the referrer's host is the search host, else "auto".
std::string campaignOrigin(const Dictionary& textExtras) {
  // A missing referrer, one that is not text, one that does not parse, or one without a host all
  // give "auto".
  const Value* referrer = textExtras.find("_ref");
  if (referrer == nullptr || referrer->asString() == nullptr) return "auto";
  std::optional<platform::Url> url = platform::Url::parse(*referrer->asString());
  if (!url) return "auto";
  std::optional<std::string> host = url->host();
  return host && isSearchHost(*host) ? "gs" : "auto";
}

// Process-wide preview headers; the mutex serialises setters and readers.
struct PreviewHeaders {
  std::mutex mutex;
  std::optional<Dictionary> headers;
};

PreviewHeaders& previewHeaders() {
  // Allocated once and never freed, so it is never destroyed at exit.
  static auto* const shared = new PreviewHeaders();
  return *shared;
}

void setPreviewHeaders(std::optional<Dictionary> headers) {
  PreviewHeaders& shared = previewHeaders();
  std::lock_guard lock(shared.mutex);
  shared.headers = std::move(headers);
}

}  // namespace

APMDeepLinks::APMDeepLinks(Context context)
    : m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

// --- addresses handed in by the application -----------------------------------------------------

std::optional<std::string> APMDeepLinks::deepLinkFromUserActivity(const platform::UserActivity& userActivity) {
  // Without the user-activity class registered, no link is read at all.
  if (!platform::ClassRegistry::shared().exists(platform::ClassRegistry::kUserActivityClass)) {
    monitor()->logWithLevel(APMLogLevel::Warning, 23005, "NSUserActivity is not supported");
    return std::nullopt;
  }
  // Only a web-browsing activity with a non-empty page address yields a link; every other activity
  // is logged as 23006.
  if (userActivity.activityType == platform::kUserActivityTypeBrowsingWeb && userActivity.webpageURL &&
      !userActivity.webpageURL->empty()) {
    return userActivity.webpageURL;
  }
  monitor()->logWithLevel(APMLogLevel::Warning, 23006, "User Activity does not have Deep Link. User Activity",
                          Value(userActivity.activityType));
  return std::nullopt;
}

void APMDeepLinks::handleStoredURLAfterAppLaunchWithNotification(const platform::Notification& notification) {
  std::shared_ptr<APMUserDefaults> preferences = APMUserDefaults::sharedUserDefaults();
  bool stored = false;
  // The user-activity link takes priority; its referrer, when present, is stored with it.
  if (const Value* activities = notification.userInfo.find(kLaunchOptionsUserActivityDictionaryKey)) {
    const std::optional<Dictionary> dictionary = activities->asDictionary();
    const Value* entry = dictionary ? dictionary->find(kLaunchOptionsUserActivityKey) : nullptr;
    std::shared_ptr<platform::UserActivity> activity = entry ? entry->asOpaque<platform::UserActivity>() : nullptr;
    if (!activity) {
      monitor()->logWithLevel(APMLogLevel::Debug, 23003, "User Activity is empty. User Activity");
    } else if (std::optional<std::string> link = deepLinkFromUserActivity(*activity); link && !link->empty()) {
      APMStoreDeepLink(*preferences, *link, activity->referrerURL ? Value(*activity->referrerURL) : Value());
      stored = true;
    }
  }
  if (const Value* url = notification.userInfo.find(kLaunchOptionsURLKey)) {
    const std::string* text = url->asString();
    if (text != nullptr && !text->empty()) {
      // The plain launch address is stored only when no activity link was stored, but it is always
      // checked for debug-mode arguments.
      if (!stored) APMStoreDeepLink(*preferences, *text, Value());
      handleSZTMDebugModeWithURL(*text);
    }
  }
}

void APMDeepLinks::handleSZTMDebugModeWithURL(const std::string& url) {
  const Dictionary arguments = queryArguments(url);
  // "1" turns debug mode on and sets the preview header from sztm_preview_key, clearing the
  // headers when that key is empty. "0" turns it off and clears them. Any other value, or none,
  // changes nothing.
  const std::string enable = arguments.get("sztm_debug_enable").stringValue();
  if (enable == "1") {
    monitor()->setSZTMDebugModeEnabled(true);
    const std::string key = arguments.get("sztm_preview_key").stringValue();
    setPreviewHeaders(key.empty() ? std::nullopt : std::optional<Dictionary>(Dictionary{{kSZTMPreviewHeader, key}}));
  } else if (enable == "0") {
    monitor()->setSZTMDebugModeEnabled(false);
    setPreviewHeaders(std::nullopt);
  }
}

std::optional<Dictionary> APMDeepLinks::SZTMPreviewHeaders() {
  PreviewHeaders& shared = previewHeaders();
  std::lock_guard lock(shared.mutex);
  if (!shared.headers) return std::nullopt;
  // Returns a copy taken under the lock.
  return shared.headers->copy();
}

void APMDeepLinks::resetSZTMPreviewHeadersForTesting() { setPreviewHeaders(std::nullopt); }

void APMDeepLinks::handleOpenURL(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                 double eventTimestampInSeconds, const std::optional<std::string>& referrerURL) {
  // An empty address is ignored before any debug or campaign handling.
  if (url.empty()) return;
  handleDebugModeWithURL(url);
  handleDeepLink(url, clickTimestampInMs, eventTimestampInSeconds, referrerURL);
}

void APMDeepLinks::handleDeepLink(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                  double eventTimestampInSeconds, const std::optional<std::string>& referrerURL) {
  Dictionary extras;
  // The referrer travels as the text extra "_ref", which later decides the event's origin. An
  // empty referrer is not added.
  if (referrerURL && !referrerURL->empty()) extras.set("_ref", *referrerURL);
  m_engine->scheduleOnWorkerQueue(
      "APMMeasurement:549", [url, clickTimestampInMs, eventTimestampInSeconds, extras](APMDeepLinks& links) {
        links.handleOpenURLOnWorkerQueue(url, clickTimestampInMs, eventTimestampInSeconds, extras);
      });
}

void APMDeepLinks::handleDebugModeWithURL(const std::string&) {}

bool APMDeepLinks::isValidCampaignURLParamDictionary(const Dictionary& parameters) {
  for (const auto& [key, value] : parameters) {
    // Any "gad_" key is enough, even one with an empty value.
    if (hasGadPrefix(key)) return true;
  }
  for (const char* key : kRequiredCampaignKeys) {
    const Value* value = parameters.find(key);
    if (value != nullptr && !value->stringValue().empty()) return true;
  }
  return false;
}

bool APMDeepLinks::shouldAllowClickID() { return true; }

// --- the campaign event -------------------------------------------------------------------------

void APMDeepLinks::handleOpenURLOnWorkerQueue(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                              double eventTimestampInSeconds, const Dictionary& extraParameters) {
  m_scheduler->checkOnWorkerQueue(
      "handleOpenURLOnWorkerQueue:clickTimestampInMs:eventTimestampInSeconds:extraParameters:");
  const std::shared_ptr<APMMonitor>& log = monitor();
  Dictionary textExtras;
  Dictionary numberExtras;
  // Extras are split by type. Values that are neither text nor numbers are dropped.
  for (const auto& [key, value] : extraParameters) {
    if (value.isString()) {
      textExtras.set(key, value);
    } else if (value.isNumeric()) {
      numberExtras.set(key, value);
    }
  }

  Dictionary arguments = textExtras.copy();
  // Query arguments overwrite text extras with the same key. The origin is still read from the
  // text extras alone.
  for (const auto& [key, value] : queryArguments(url)) arguments.set(key, value);
  if (arguments.empty()) {
    log->logWithLevel(APMLogLevel::Debug, 23000, "Deep Link Web URL query is empty");
    return;
  }
  if (!isValidCampaignURLParamDictionary(arguments)) {
    log->logWithLevel(APMLogLevel::Warning, 23001, "Deep Link does not contain valid required params. URL params",
                      Value(arguments));
    return;
  }

  Dictionary parameters;
  // Only "gad_" keys and keys in the campaign table reach the event, and empty values are skipped.
  // For example, utm_source=news becomes source=news.
  for (const auto& [key, value] : arguments) {
    const std::string text = value.stringValue();
    if (text.empty()) continue;
    if (hasGadPrefix(key)) {
      parameters.set(key, text);
    } else if (const char* name = campaignParameterName(key)) {
      parameters.set(name, text);
    }
  }
  if (!shouldAllowClickID()) {
    for (const char* clickID : kClickIDs) parameters.remove(clickID);
  }
  // Numeric extras are set after the campaign values, so they replace a campaign parameter of the
  // same name.
  for (const auto& [key, value] : numberExtras) parameters.set(key, value);
  if (clickTimestampInMs) parameters.set("click_timestamp", *clickTimestampInMs);

  const Value* cc = numberExtras.find("_cc");
  // Only "_cc" equal to 1 selects "_cmpx"; a missing or other value gives "_cmp".
  const std::string name = cc != nullptr && cc->doubleValue() == 1 ? "_cmpx" : "_cmp";
  const std::string origin = campaignOrigin(textExtras);
  const double firstOpenSeconds = static_cast<double>(m_persistedConfig->firstOpenTimestampMilliseconds() / 1000);
  // The event is never dated before the first open. With an event at 100 s and a first open at
  // 150000 ms, the timestamp is 150 s.
  const double timestamp = std::max(eventTimestampInSeconds, firstOpenSeconds);

  // The click data of this campaign replaces the stored one. Every later
  // bundle carries it, so each value is kept only when it fits a parameter
  // value of the event.
  auto clickText = [&parameters](const char* key) -> std::optional<std::string> {
    const Value* value = parameters.find(key);
    if (value == nullptr || !value->isString() || !fitsCampaignValue(value->stringValue())) return std::nullopt;
    return value->stringValue();
  };
  const bool hasGadText = !keptGadEntries(parameters).empty();
  // When neither click ID fits and no "gad_" entry is kept, the stored ad campaign info is left as
  // it was.
  if (clickText("gclid") || clickText("gbraid") || hasGadText) {
    std::shared_ptr<APMPBAdCampaignInfo> info = APMPBAdCampaignInfo::initWithMessageInfo(nullptr);
    APMPBSetString(info.get(), APMPBAdCampaignInfoSlot::kGclid, clickText("gclid"));
    APMPBSetString(info.get(), APMPBAdCampaignInfoSlot::kGbraid, clickText("gbraid"));
    APMPBSetString(info.get(), APMPBAdCampaignInfoSlot::kGadSource, clickText("gad_source"));
    // The stored timestamp is the same clamped time the event carries, in milliseconds.
    APMPBSetInt64(info.get(), APMPBAdCampaignInfoSlot::kTimestamp, APMMillisecondsFromSeconds(timestamp));
    for (const auto& [key, value] : keptGadEntries(parameters)) {
      if (std::optional<APMPBMessageView> entry =
              APMPBAppendMessage(info.get(), APMPBAdCampaignInfoSlot::kDeepLinkGadParams)) {
        APMPBSetString(&*entry, APMPBDeepLinkGadParamsEntrySlot::kKey, key);
        APMPBSetString(&*entry, APMPBDeepLinkGadParamsEntrySlot::kValue, value);
      }
    }
    // When serialisation yields no bytes, nothing is stored and the event is still sent.
    if (std::optional<platform::Bytes> bytes = info->protoBuffer()) {
      m_persistedConfig->setAdCampaignInfoBuffer(Value::data(std::move(*bytes)));
    }
  }

  // The internal-event path notifies the event listeners: once is enough.
  m_peers->eventRoad.handleInternalEventOnWorkerQueue(
      APMEvent::initWithOrigin(origin, false, name, timestamp, 0, parameters));
}
