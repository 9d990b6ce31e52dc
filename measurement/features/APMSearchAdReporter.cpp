/*
 * Reports search ad campaign attribution at most once per install, retrying across launches.
 * initWithWorkerQueue refuses to build a reporter without a queue or config, after too many
 * retries, or once a campaign value is stored. start checks for the token source and the
 * simulator, then arms an alarm. When the alarm fires, the lookup time is recorded, the retry
 * count is raised, a token is fetched and POSTed, and the next attempt is scheduled. The answer
 * either leads to another scheduling or logs "_cmp" and stops scheduling for good. The persisted
 * config carries the retry count, last lookup time and campaign value between launches. The alarm
 * pointer is guarded by m_mutex and cleared once to stop scheduling.
 */
#include "measurement/features/APMSearchAdReporter.h"

#include <any>
#include <cmath>

#include "measurement/base/APMAlarm.h"
#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMError.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/features/internal/APMFeatureSupport.h"
#include "platform/net/ServiceAddress.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/storage/Json.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"

using platform::Value;

namespace {

// The attribution answer is a small object; deeper nesting is no answer.
constexpr size_t kMaxAnswerDepth = 8;

}  // namespace

std::shared_ptr<APMSearchAdReporter> APMSearchAdReporter::initWithWorkerQueue(
    const std::optional<platform::DispatchQueue>& workerQueue, std::shared_ptr<APMPersistedConfig> persistedConfig) {
  if (!workerQueue) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 32000,
                            "Cannot init Search Ad reporter. Queue must be provided");
    return nullptr;
  }
  if (!persistedConfig) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 32001,
                            "Cannot init Search Ad reporter. Persisted config must be provided");
    return nullptr;
  }
  // Only a count above the maximum refuses a reporter. If the maximum were 3, a count of 3 still
  // builds one and 4 does not.
  if (persistedConfig->searchAdRetryCount() > kMaxRetryCount) return nullptr;
  if (persistedConfig->searchAdCampaignValue()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 32002,
                            "Search Ad campaign attribution was already reported. Do not start Search Ad Reporter.");
    return nullptr;
  }
  return std::shared_ptr<APMSearchAdReporter>(new APMSearchAdReporter(*workerQueue, std::move(persistedConfig)));
}

APMSearchAdReporter::APMSearchAdReporter(platform::DispatchQueue workerQueue,
                                         std::shared_ptr<APMPersistedConfig> persistedConfig)
    : m_workerQueue(std::move(workerQueue)),
      m_persistedConfig(std::move(persistedConfig)),
      m_alarm(APMAlarm::initWithDispatchQueue(m_workerQueue, kAlarmName)) {}

APMSearchAdReporter::~APMSearchAdReporter() {
  // Cancelling ends pending tasks. Their completions hold only a weak pointer in any case.
  if (m_session) m_session->invalidateAndCancel();
}

// Looks the class up by name at runtime. The result is null when the class is missing, lacks the
// shared-instance selector, or returns something other than the expected shared_ptr.
std::shared_ptr<platform::AttributionTokenSource> APMSearchAdReporter::attributionTokenSource() {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  const char* name = platform::AttributionTokenSource::kClassName;
  if (!registry.exists(name) || !registry.respondsTo(name, platform::AttributionTokenSource::kSharedInstanceSelector)) {
    return nullptr;
  }
  std::any shared = registry.sendClass(name, platform::AttributionTokenSource::kSharedInstanceSelector);
  // The pointer form of any_cast yields null on a type mismatch instead of throwing.
  if (auto* source = std::any_cast<std::shared_ptr<platform::AttributionTokenSource>>(&shared)) return *source;
  return nullptr;
}

std::string APMSearchAdReporter::requestURL() {
  return platform::ServiceAddress::resolve(std::string(kDefaultServiceURL) + kRequestPath);
}

void APMSearchAdReporter::start() {
  // When either check fails, no alarm is ever armed for this reporter.
  if (!attributionTokenSource()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 32014,
                            "AdServices framework is not linked. Search Ad Attribution Reporter is disabled.");
    return;
  }
  if (ZULAppEnvironmentUtil::isSimulator()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 32019, "Search Ad Attribution Reporter is disabled on the simulator");
    return;
  }
  scheduleSearchAdReport();
}

std::shared_ptr<APMAlarm> APMSearchAdReporter::searchAdReporterAlarm() const {
  std::lock_guard lock(m_mutex);
  return m_alarm;
}

bool APMSearchAdReporter::hasStoredCampaign() const { return m_persistedConfig->searchAdCampaignValue().has_value(); }

void APMSearchAdReporter::scheduleSearchAdReport() {
  std::shared_ptr<APMAlarm> alarm = searchAdReporterAlarm();
  // A null alarm means cancelScheduling already ran, and nothing is ever scheduled again.
  if (!alarm) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 32013,
                            "Search Ad Campaign attribution alarm is already canceled");
    return;
  }
  // The alarm is only cancelled here; m_alarm is kept, so a later call can schedule again.
  if (!isSearchAdReporterEnabled()) {
    alarm->cancel();
    return;
  }
  if (hasStoredCampaign()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 32004,
                            "Search Ad report not scheduled. Search Ad campaign attribution was already reported.");
    cancelScheduling();
    return;
  }
  // An alarm that is already pending is left as it is.
  if (alarm->scheduledTimestamp()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 32005,
                            "Search Ad Campaign attribution alarm is already scheduled");
    return;
  }
  // This is the same bound as at construction. It is checked again because each attempt raises the
  // count.
  if (m_persistedConfig->searchAdRetryCount() > kMaxRetryCount) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 32007,
                            "Search Ad Campaign attribution exceeds the max number of retries. Do not schedule again.");
    cancelScheduling();
    return;
  }
  monitor()->logWithLevel(APMLogLevel::Debug, 32006, "Scheduling Search Ad Report timer");
  const double now = platform::Clock::current()->now();
  // The delay is the interval minus the time since the last lookup; fabs counts a clock set back
  // as elapsed time too. With an interval of 100 s and a lookup 30 s ago, the delay is 70 s.
  const double delay = kReportInterval - std::fabs(now - m_persistedConfig->lastSearchAdLookUpTimestamp());
  std::weak_ptr<APMSearchAdReporter> weak = weak_from_this();
  // The alarm keeps only a weak pointer, so it does not keep the reporter alive.
  alarm->runAfterDelay(delay, [weak] {
    if (std::shared_ptr<APMSearchAdReporter> reporter = weak.lock()) reporter->maybeLogIAdCampaignEvent();
  });
}

void APMSearchAdReporter::cancelScheduling() {
  std::shared_ptr<APMAlarm> alarm;
  {
    std::lock_guard lock(m_mutex);
    alarm = std::move(m_alarm);
    m_alarm = nullptr;
  }
  // The alarm is cancelled outside the lock.
  if (alarm) alarm->cancel();
}

void APMSearchAdReporter::maybeLogIAdCampaignEvent() {
  if (!attributionTokenSource()) return;
  // The lookup time is stored first, so the next delay is measured from this attempt.
  m_persistedConfig->setLastSearchAdLookUpTimestamp(platform::Clock::current()->now());
  fetchAttributionDetails();
  // The next attempt is scheduled straight after the request starts, regardless of its answer.
  scheduleSearchAdReport();
}

void APMSearchAdReporter::fetchAttributionDetails() {
  // The count rises before anything can fail, so attempts without a source or token count as well.
  m_persistedConfig->setSearchAdRetryCount(m_persistedConfig->searchAdRetryCount() + 1);
  std::shared_ptr<platform::AttributionTokenSource> source = attributionTokenSource();
  if (!source) return;
  platform::Result<std::string> token = source->attributionToken();
  if (!token) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 32018,
                            "Cannot send request for Search Ad campaign attribution. Error", token.error());
    return;
  }
  // An empty token sends no request.
  if (!token.value().empty()) requestAttributionPayloadWithToken(token.value());
}

void APMSearchAdReporter::requestAttributionPayloadWithToken(const std::string& token) {
  // The session is built once, and its callbacks run on the worker queue.
  if (!m_session) {
    platform::HttpSessionConfiguration configuration = platform::HttpSessionConfiguration::defaultConfiguration();
    configuration.delegateQueue = m_workerQueue;
    m_session = platform::HttpSession::create(configuration);
  }
  platform::HttpRequest request(requestURL(), "POST");
  request.setValue("no-cache", "cache-control");
  request.setValue("text/plain", "Content-Type");
  request.setBody(std::string_view(token));
  request.setTimeoutInterval(kRequestTimeout);
  std::weak_ptr<APMSearchAdReporter> weak = weak_from_this();
  m_session
      ->dataTask(std::move(request),
                 [weak](platform::HttpResult result) {
                   if (std::shared_ptr<APMSearchAdReporter> reporter = weak.lock()) {
                     reporter->handleAttributionAnswer(result);
                   }
                 })
      ->resume();
}

void APMSearchAdReporter::handleAttributionAnswer(const platform::HttpResult& result) {
  std::optional<platform::Error> failure = result.error;
  const int status = result.statusCode();
  // A transport success with a status outside 200–299 becomes an error carrying the status as its
  // code.
  if (!failure && (status < 200 || status > 299)) {
    failure = apm_errorWithCode(status, "The attribution service answered with HTTP status " + std::to_string(status));
  }
  if (failure) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 32015,
                            "Cannot send request for Search Ad campaign attribution. Error", *failure);
    scheduleSearchAdReport();
    return;
  }
  std::optional<platform::Dictionary> answer;
  // Bodies over the byte limit are not parsed, nesting is capped, and a value that is not an
  // object counts as no answer.
  if (result.body.size() <= kMaxAnswerBytes) {
    platform::JsonReadOptions options;
    options.maxDepth = kMaxAnswerDepth;
    platform::Result<Value> parsed = platform::Json::parse(result.body, options);
    if (parsed) answer = parsed.value().asDictionary();
  }
  if (!answer) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 32017, "Search Ad Reporter failed to parse JSON data. Error",
        Value("the answer is no JSON object of at most " + std::to_string(kMaxAnswerBytes) + " bytes"));
    scheduleSearchAdReport();
    return;
  }
  // An empty object counts as no result yet and leads to another attempt.
  if (answer->empty()) {
    scheduleSearchAdReport();
    return;
  }
  const std::string campaignID = answer->get("campaignId").stringValue();
  const std::string adID = answer->get("adId").stringValue();
  // Test data is recognised only when both identifiers equal the test value.
  if (adID == kTestDataID && campaignID == kTestDataID) {
    monitor()->logWithLevel(APMLogLevel::Debug, 32016, "Search Ad Reporter returned test data. Will retry next time.");
    scheduleSearchAdReport();
    return;
  }
  logCampaignEventWithSearchAdCampaign(answer->get("attribution").boolValue(), campaignID,
                                       answer->get("keywordId").stringValue());
  // Reached after logging, or after finding the campaign already stored; scheduling stops either
  // way.
  cancelScheduling();
}

void APMSearchAdReporter::logCampaignEventWithSearchAdCampaign(bool attributed, const std::string& campaign,
                                                               const std::string& term) {
  platform::Dictionary parameters;
  {
    // Checking and storing the answer is one step: it is recorded once.
    std::lock_guard lock(m_mutex);
    if (hasStoredCampaign()) {
      monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 32008, "Search Ad Campaign is already tracked");
      return;
    }
    // The attributed flag itself is stored, so a negative answer also ends all future attempts,
    // including at construction.
    m_persistedConfig->setSearchAdCampaignValue(Value(attributed));
  }
  // Unattributed answers log no event.
  if (!attributed) return;
  parameters.set("source", "Apple");
  parameters.set("medium", "search");
  if (!campaign.empty()) parameters.set("campaign", campaign);
  if (!term.empty()) parameters.set("term", term);
  const int64_t firstOpenMilliseconds = m_persistedConfig->firstOpenTimestampMilliseconds();
  // The click time is one millisecond before first open: 5000 gives 4999. Values below 2 count as
  // missing.
  if (firstOpenMilliseconds >= 2) {
    parameters.set("click_timestamp", firstOpenMilliseconds - 1);
  } else {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 32009,
                            "Search Ad Campaign does not have click_timestamp.");
  }
  APMEngineServices::logInternalEvent("auto", "_cmp", parameters);
}
