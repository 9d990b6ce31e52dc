// APMBundler, bundle building: the oldest group of raw events becomes one queued,
// gzip-compressed bundle, inside one exclusive transaction that also moves
// the daily counts, the event aggregates, the app metadata and the user
// engagement properties; any failure rolls all of it back and the group is
// tried again on the next pass. A raw-event row that cannot be read is taken
// with its group and deleted with it, so one damaged row never blocks every
// later upload; so is a group whose metadata row is missing or damaged.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMDebugNames.h"
#include "measurement/base/APMEventAggregates.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMNameTables.h"
#include "measurement/base/APMNumericUtil.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/APMAudienceStore.h"
#include "measurement/engine/bundles/APMBundleIdentifiers.h"
#include "measurement/engine/bundles/APMBundleUtil.h"
#include "measurement/engine/bundles/APMBundler.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/engine/reports/APMEngineReports.h"
#include "measurement/engine/upload/APMUploader.h"
#include "measurement/engine/user-state/APMUserState.h"
#include "measurement/features/APMAudience.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/time/Clock.h"
#include "sdk/utilities/ZULAppEnvironmentUtil.h"
#include "sdk/utilities/ZULBundleAccess.h"

using namespace std::string_view_literals;

using platform::Dictionary;
using platform::Value;
using Bundle = APMPBMeasurementBundleSlot;

namespace {

// Seconds to milliseconds, truncated.
int64_t milliseconds(double seconds) { return static_cast<int64_t>(seconds * 1000); }

// Wraps the name in a Value for APMDebugEventName; every log line in this file that names an event
// goes through here.
std::string debugName(const std::string& name) { return APMDebugEventName(Value(name)); }

// The internal name an allowed public name maps to ("in_app_purchase" ->
// "_iap"), or empty.
std::string allowedInternalName(const std::string& name) {
  // An empty result means the name has no allowed internal twin, and callers test for that with
  // empty().
  const APMNameMap& map = APMAllowedPublicEventNameMap();
  auto found = map.find(name);
  return found == map.end() ? std::string() : found->second;
}

// Used both on the event being bundled and on every stored aggregate row. A prior purchase under
// any one of these four names therefore makes a later purchase under another of them "returning".
bool isPurchaseForCustomerType(const std::string& name) {
  return name == "_iap" || name == "purchase" || name == "in_app_purchase" || name == "ecommerce_purchase";
}

// An amount in millionths of the unit as a 64-bit integer, saturated.
int64_t amountInMicros(const APMValue& amount) {
  // Uses the exact millionths when APMNumericUtil yields them. Otherwise the amount saturates by
  // sign: an int64 below zero, or a double that is not greater than zero (NaN included), gives the
  // minimum, and anything else gives the maximum.
  if (std::optional<int64_t> micros = APMNumericUtil::millionthsOfAmount(amount)) return *micros;
  const bool negative = amount.isInt64() ? amount.int64Value() < 0 : !(amount.doubleValue() > 0);
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The wire events; "_f" carries its "_elt" in a field of its own.
// `psmFirstOpen` turns YES for an "_fx" whose source is a conversion query.
platform::Array wireEvents(const std::vector<std::shared_ptr<APMEvent>>& events, bool& psmFirstOpen) {
  // The converted events in order. An event whose proto cannot be built is skipped, so the array
  // can be shorter than `events`.
  platform::Array protoEvents;
  for (const std::shared_ptr<APMEvent>& event : events) {
    std::shared_ptr<APMEvent> wire = event;
    std::optional<int64_t> elt;
    // For "_f", "_elt" moves out of the parameters and into the event's own kEltValue field, so it
    // is sent once rather than as an ordinary parameter.
    if (event->name() == "_f" && event->parameters().contains("_elt")) {
      APMValuePtr value = parameter(*event, "_elt");
      // A key that is present but whose parameter cannot be read still sets the field, with 0.
      elt = value ? value->int64Value() : 0;
      Dictionary parameters = event->parameters();
      parameters.remove("_elt");
      // If the copy fails, the original with "_elt" still in its parameters is sent, and the field
      // is set as well.
      if (std::shared_ptr<APMEvent> copy = event->copyWithParameters(parameters)) wire = copy;
    } else if (event->name() == "_fx") {
      APMValuePtr source = parameter(*event, "_fxs");
      std::optional<std::string> text = source ? source->stringValue() : std::nullopt;
      // Only a string "_fxs" beginning with "psm" counts; a non-string source leaves the flag
      // unchanged.
      if (text && text->starts_with("psm")) psmFirstOpen = true;
    }
    std::shared_ptr<APMPBEvent> proto = wire->protoEvent();
    if (!proto) continue;
    // Set after protoEvent() because the field exists only on the wire message.
    if (elt) APMPBSetInt64(proto.get(), APMPBEventSlot::kEltValue, *elt);
    protoEvents.append(APMPBObjectValue(proto));
  }
  return protoEvents;
}

// The earliest and the latest time of the group's events.
std::pair<double, double> timeSpan(const APMBundler::RawEventGroup& group) {
  // Timestamps are in seconds. The infinities are the starting points for min and max, and callers
  // only reach this with at least one readable event, so both bounds get replaced.
  double start = std::numeric_limits<double>::infinity();
  double end = -std::numeric_limits<double>::infinity();
  for (const std::shared_ptr<APMRawEventData>& raw : group.rawEvents) {
    start = std::min(start, raw->rawEvent()->timestamp());
    end = std::max(end, raw->rawEvent()->timestamp());
  }
  return {start, end};
}

// Denied ad storage withholds the on-device measurement and the "_psm" properties.
void withholdOnDeviceMeasurement(APMPBMeasurementBundle& bundle) {
  // The whole on-device measurement message goes, and then the user attributes are rewritten
  // without any whose name begins with "_psm".
  APMPBClearField(&bundle, Bundle::kOnDeviceMeasurementInfo);
  APMPBSetArray(&bundle, Bundle::kUserAttributes,
                APMUserAttributesWithoutPSM(
                    APMPBGetArray<APMPBUserAttribute>(&bundle, Bundle::kUserAttributes).value_or(platform::Array())));
}

}  // namespace

// --- small steps ------------------------------------------------------------------------------

bool APMDeleteBundledRawEvents(APMDatabase& database, int64_t maxRowID, int64_t metadataFingerprint) {
  // Runs inside the caller's transaction. Each false return has already logged, and the caller
  // turns that false into a rollback.
  const std::shared_ptr<APMMonitor>& log = monitor();
  platform::Error error;
  if (!database.deleteRawEventsWithMaxRowID(maxRowID, &error)) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23119, "Unable to delete raw events. RowID, error",
                      static_cast<long long>(maxRowID), error);
    return false;
  }
  // No value here means the query failed. A value holds whether rows with this fingerprint remain,
  // for example rows of the same fingerprint left out of the group by the size, hour or count
  // limits.
  std::optional<Value> remaining = database.containsRawEventWithMetadataFingerprint(metadataFingerprint, &error);
  if (!remaining) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23120, "Unable to query existence of raw event. Metadata, error",
                      static_cast<long long>(metadataFingerprint), error);
    return false;
  }
  // The metadata row stays while any remaining raw event still points to it, so those rows can be
  // bundled later.
  if (remaining->boolValue()) return true;
  if (!database.deleteRawEventMetadataWithMetadataFingerprint(metadataFingerprint, &error)) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23121, "Unable to delete raw event metadata. Metadata, error",
                      static_cast<long long>(metadataFingerprint), error);
    return false;
  }
  return true;
}

// The bundle is queued as real-time if at least one of its events was marked real-time by
// checkRealtime.
bool APMContainsRealtimeEvent(const std::vector<std::shared_ptr<APMEvent>>& events) {
  return std::any_of(events.begin(), events.end(),
                     [](const std::shared_ptr<APMEvent>& event) { return event->isRealtime(); });
}

// Items are kept as the original Values, not re-encoded. An item that does not decode, or that has
// no name, gets an empty name and is kept.
platform::Array APMUserAttributesWithoutPSM(const platform::Array& userAttributes) {
  platform::Array kept;
  for (const Value& item : userAttributes) {
    std::shared_ptr<APMPBUserAttribute> attribute = APMPBObjectFromValue<APMPBUserAttribute>(item);
    const std::string name =
        attribute ? APMPBGetString(attribute.get(), APMPBUserAttributeSlot::kName).value_or("") : std::string();
    if (!name.starts_with("_psm")) kept.append(item);
  }
  return kept;
}

// Names compared as views: their sizes first, no length count of the literal.
bool APMIsSubjectToRealtimeLimit(const std::string& eventName, bool debugMode) {
  const std::string_view name = eventName;
  // "_dcu" is false here on purpose; checkRealtime then sends it to APMIsDCURealtimeEvent and its
  // separate limit.
  return !debugMode && name != "_iap"sv && name != "_f"sv && name != "_dcu"sv && name != "_fx"sv;
}

// Outside debug mode only. In debug mode "_dcu" falls through to the unlimited real-time branch of
// checkRealtime.
bool APMIsDCURealtimeEvent(const std::string& eventName, bool debugMode) {
  return !debugMode && std::string_view(eventName) == "_dcu"sv;
}

APMBundler::APMBundler(Context context)
    : m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_audiences(context.audiences),
      m_engine(std::move(context.engine)) {}

// --- the bundling transaction -----------------------------------------------------------------

bool APMBundler::bundleRawEvents() {
  // Every method here asserts the worker queue, since they share the database and mutate the
  // in-memory daily counts, aggregates and bundle.
  m_scheduler->checkOnWorkerQueue("bundleRawEvents");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // Without a database or a config nothing is attempted, and false tells the caller there is
  // nothing more to do.
  if (!db || !settings) return false;
  bool consumed = false;
  // The lambda's result decides whether the transaction commits. `consumed` is set inside it only
  // when the group's raw rows were deleted.
  const bool committed = db->performTransaction([&]() -> bool { return bundleOldestGroup(*db, *settings, consumed); });
  // An empty raw-event table commits with `consumed` still false. False then means both "failed"
  // and "nothing left", so a loop calling this stops in either case.
  if (!committed || !consumed) return false;
  // Uploads resume after every consumed group, including a group that was dropped, rejected or
  // sampled to nothing.
  m_peers->uploader.resumeUploads();
  return true;
}

// Inside the transaction: the oldest group is bundled or dropped.
bool APMBundler::bundleOldestGroup(APMDatabase& db, APMRemoteConfig& settings, bool& consumed) {
  // 1, 2. The oldest fingerprint and its group.
  platform::Error error;
  // No value with no error means there are no raw events at all, and the transaction commits with
  // nothing changed.
  std::optional<Value> next = db.nextMetadataFingerprintToProcess(&error);
  if (!next) {
    if (error.ok()) return true;  // no raw events
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23095, "Unable to fetch next event metadata. Error", error);
    return false;
  }
  // The fingerprint identifies the shared metadata row and all raw events written under it.
  const int64_t fingerprint = next->longLongValue();
  std::optional<RawEventGroup> group = rawEventsWithMetadataFingerprint(fingerprint);
  // No group means an inconsistent read, already logged, and the whole transaction rolls back.
  if (!group) return false;
  // A fingerprint that matched no rows leaves lastRowID negative. There is nothing to delete, and
  // commit goes ahead with `consumed` false.
  if (group->lastRowID < 0) return true;
  // Deletes the rows through lastRowID, then the metadata row if nothing refers to it any more.
  // `consumed` turns true only after the delete succeeds; a failed delete returns false and so
  // rolls back.
  auto dropGroup = [&]() {
    if (!APMDeleteBundledRawEvents(db, group->lastRowID, fingerprint)) return false;
    consumed = true;
    return true;
  };
  if (group->rawEvents.empty()) return dropGroup();  // only unreadable rows

  // 3. The metadata the bundle starts from. A missing or undecodable row
  // can never be bundled: its group goes, later groups go on.
  std::shared_ptr<APMPBMeasurementBundle> bundle = db.queryRawEventsMetadataWithFingerprint(fingerprint, &error);
  if (!bundle) {
    // A row that is simply missing (no error) or an error with code 2 counts as damaged and is
    // dropped. Any other error rolls back, so the group is tried again on the next pass.
    const bool damaged = error.ok() || error.code == 2;
    // The missing-row case is logged with the same error code as the damaged case.
    if (error.ok()) error = platform::Error{"com.zoruvu.vod.measurement", 2, {}};
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23098,
                            "Unable to fetch event metadata. Metadata fingerprint, error",
                            static_cast<long long>(fingerprint), error);
    // Short-circuit: dropGroup runs only for damaged metadata.
    return damaged && dropGroup();
  }

  // 4. Rejection and the per-event checks.
  std::optional<std::vector<std::shared_ptr<APMEvent>>> processed = processRawEvents(*group, fingerprint);
  // No value is a database failure inside the processing, and it rolls everything back.
  if (!processed) return false;
  // An empty list means every event was rejected. processRawEvents has already deleted those rows,
  // so this only records the consumption.
  if (processed->empty()) {
    consumed = true;
    return true;
  }
  // The raw rows are deleted only after the bundle is queued. A true return with nothing queued
  // (sampling left no events) also drops the group.
  return buildAndQueueBundle(db, settings, *group, *processed, *bundle) && dropGroup();
}

bool APMBundler::buildAndQueueBundle(APMDatabase& db, APMRemoteConfig& settings, const RawEventGroup& group,
                                     const std::vector<std::shared_ptr<APMEvent>>& processed,
                                     APMPBMeasurementBundle& bundle) {
  // 5-8. Consent, session start and engagement, aggregates and event audiences.
  // The audience evaluations of the bundle (here and in step 17) share one
  // bound of work.
  APMAudience::BundleWork audienceWork(m_audiences.audience());
  // Read once, so the event filter evaluation, the user property audiences and the stitching token
  // all follow the same consent answer.
  const bool analyticsDenied = APMConsentSettingsUtil::isAnalyticsStorageDenied();
  // Runs before the aggregates. A session start clears the session-scoped audience results and
  // counts, and writes "_lte" and "_se" into the bundle's user attributes, before any event of the
  // group is evaluated.
  evaluationTimeFromRawEvents(group, bundle);
  // Keyed on the consent signals stored in the bundle metadata, not on the current settings.
  handleAnalyticsStorageConsentTransitions(bundle);
  // One cache serves both the event evaluations here and the user property evaluations in
  // addAudienceResults.
  std::shared_ptr<APMAudienceTimestampsCache> cache = m_audiences.newAudienceTimestampsCache();
  std::optional<std::vector<std::shared_ptr<APMEvent>>> events =
      eventsAfterUpdatingEventAggregates(processed, cache, !analyticsDenied);
  if (!events) return false;

  // 9-11. The wire events, then sampling, which may drop every event.
  bool psmFirstOpen = false;
  // psmFirstOpen is computed over all wire events before sampling, so a sampled-out "_fx" still
  // keeps on-device measurement.
  std::optional<platform::Array> protoEvents = sampledEvents(settings, wireEvents(*events, psmFirstOpen));
  if (!protoEvents) return false;
  // Returns before any app metadata change. Bundle and delivery indexes do not advance for a
  // bundle that is never queued, yet the caller still deletes its raw rows.
  if (protoEvents->empty()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 23159, "No events left after sampling. Dropping bundle");
    return true;
  }

  // 12-14. Events and the last campaign; the bundle's time span and indexes.
  addEventsAndCampaign(bundle, *protoEvents);
  // The time span comes from the raw group, including events rejected or sampled out, not only
  // from those sent.
  const auto [start, end] = timeSpan(group);
  // This advances and persists the bundle and delivery indexes, so it must come after the events
  // are set: it counts them.
  if (!updateAppMetadataForBundle(bundle, start, end)) return false;

  // 15, 16. Personalized ads; what denied ad storage withholds.
  m_peers->reports.updatePersonalizedAdsUserPropertyIfAsked();
  // A "psm" first open keeps the on-device measurement and the "_psm" properties even when ad
  // storage is denied.
  if (APMConsentSettingsUtil::isAdStorageDenied() && !psmFirstOpen) withholdOnDeviceMeasurement(bundle);

  // 17. User property audiences and the results.
  if (!analyticsDenied && !addAudienceResults(bundle, cache, start)) return false;

  // 18, 19. Bundle metadata; the stitching token only when allowed.
  addBundleMetadataIntoBundle(bundle, start, end);
  // The token is removed when the feature is off or analytics storage is denied, whatever the
  // metadata carried.
  if (!settings.sessionStitchingTokenFeatureEnabled() || analyticsDenied) {
    APMPBClearField(&bundle, Bundle::kSessionStitchingToken);
  }

  // 20-22. Queue the bundle; the caller drops the raw events.
  return queueBundle(db, bundle, *events);
}

// Without sampling, or in debug mode, the events pass unchanged. Otherwise sampleEvents decides,
// and its lack of a value rolls the transaction back.
std::optional<platform::Array> APMBundler::sampledEvents(APMRemoteConfig& settings,
                                                         const platform::Array& protoEvents) {
  if (!settings.isEventSamplingEnabled() || monitor()->isDebugModeEnabled()) return protoEvents;
  platform::Error samplingError;
  return sampleEvents(protoEvents, &samplingError);
}

void APMBundler::addEventsAndCampaign(APMPBMeasurementBundle& bundle, const platform::Array& protoEvents) {
  // Replaces whatever kEvents the stored metadata held with the wire events.
  APMPBSetArray(&bundle, Bundle::kEvents, protoEvents);
  std::optional<Value> buffer = m_persistedConfig->adCampaignInfoBuffer();
  // No stored campaign, a buffer that is not data, an empty buffer, or one that does not parse all
  // leave the bundle without campaign info.
  if (!buffer) return;
  const platform::Bytes* bytes = buffer->asData();
  std::shared_ptr<APMPBAdCampaignInfo> campaign =
      bytes && !bytes->empty() ? APMPBAdCampaignInfo::initWithBuffer(*bytes) : nullptr;
  if (!campaign) return;
  // A click value stored before values were bounded stays out.
  for (int32_t slot :
       {APMPBAdCampaignInfoSlot::kGclid, APMPBAdCampaignInfoSlot::kGbraid, APMPBAdCampaignInfoSlot::kGadSource}) {
    std::optional<std::string> text = APMPBGetString(campaign.get(), slot);
    // Only the offending field is cleared; the rest of the campaign is still attached.
    if (text && !fitsCampaignValue(*text)) APMPBClearField(campaign.get(), slot);
  }
  // The stored campaign is not cleared here, so every later bundle carries it too, until it is
  // replaced elsewhere.
  APMPBSetMessage(&bundle, Bundle::kAdCampaignInfo, campaign.get());
}

bool APMBundler::addAudienceResults(APMPBMeasurementBundle& bundle,
                                    const std::shared_ptr<APMAudienceTimestampsCache>& cache, double start) {
  // Evaluates the properties already updated for engagement, with the shared cache and the
  // bundle's start time.
  for (const Value& item :
       APMPBGetArray<APMPBUserAttribute>(&bundle, Bundle::kUserAttributes).value_or(platform::Array())) {
    std::shared_ptr<APMPBUserAttribute> attribute = APMPBObjectFromValue<APMPBUserAttribute>(item);
    // Undecodable items are skipped; one failed evaluation rolls back the whole bundle.
    if (attribute && !m_audiences.evaluateAudienceFiltersForUserProperty(*attribute, cache, start)) return false;
  }
  // Read only after both event and property evaluation, so the results reflect this bundle's
  // events.
  std::optional<platform::Array> results = m_audiences.audienceResultsForBundling();
  if (!results) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23113, "Unable to read audience evaluation results");
    return false;
  }
  // An empty result list leaves the field unset rather than empty.
  if (!results->empty()) APMPBSetArray(&bundle, Bundle::kAudienceEvaluationResults, *results);
  return true;
}

bool APMBundler::queueBundle(APMDatabase& db, APMPBMeasurementBundle& bundle,
                             const std::vector<std::shared_ptr<APMEvent>>& events) {
  const std::shared_ptr<APMMonitor>& log = monitor();
  platform::Error error;
  // The real-time flag comes from the processed events, not the sampled wire events, so a
  // real-time event dropped by sampling still makes the bundle real-time.
  if (!db.insertBundle(bundle, APMContainsRealtimeEvent(events), &error)) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23115, "Unable to insert bundle. Error", error);
    return false;
  }
  log->logWithLevel(APMLogLevel::Verbose, 23221, APMConsentSettingsUtil::description());
  // The "BundleID" logged is the last bundle index written by updateAppMetadataForBundle.
  log->logWithLevel(APMLogLevel::Debug, 23116, "Bundle added to the upload queue. BundleID, timestamp (ms)",
                    static_cast<long long>(APMPBGetInt32(&bundle, Bundle::kLastBundleIndex)),
                    static_cast<long long>(APMPBGetInt64(&bundle, Bundle::kEndTimestamp)));
  return true;
}

// --- grouping ---------------------------------------------------------------------------------

std::optional<APMBundler::RawEventGroup> APMBundler::rawEventsWithMetadataFingerprint(int64_t fingerprint) {
  // Builds the group from the database's filter callback. The callback's captured counters decide,
  // row by row, whether a row joins the group.
  m_scheduler->checkOnWorkerQueue("rawEventsWithMetadataFingerprint");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  const std::shared_ptr<APMMonitor>& log = monitor();
  // Both limits are read once per group.
  const int64_t maxEvents = settings->uploadMaxEventsPerBundle();
  const int64_t maxSize = settings->uploadMaxSizeLimitBytes();

  RawEventGroup group;
  int64_t taken = 0;
  int64_t takenSize = 0;
  std::optional<int64_t> hour;
  platform::Bytes encoded;
  // The row index argument is ignored; the decision uses only the row and the counters built so
  // far.
  auto filter = [&](uint32_t, const APMDatabase::Record& row) -> bool {
    // The cap counts unreadable rows too. Because of `taken > 0`, the first row is always
    // considered even when the limit is zero or negative.
    if (taken > 0 && taken >= maxEvents) return false;
    const int64_t rowID = row.get("rowid").longLongValue();
    // A gap in row IDs ends the group, so every row up to lastRowID that the database gave here
    // was taken. Once a row is refused, lastRowID stops advancing and later rows fail this test
    // too.
    if (taken > 0 && rowID != group.lastRowID + 1) return false;
    platform::Error rowError;
    std::shared_ptr<APMRawEventData> raw = db->rawEventDataFromDictionary(row, &rowError);
    if (!raw) {
      // Taken without an event: deleted with the group.
      log->logWithLevel(APMLogLevel::WarningSampled, 23096, "Failed to filter raw event. Error", rowError);
      // No hour or size check applies, and the hour is not fixed by such a row.
      ++taken;
      group.lastRowID = rowID;
      return true;
    }
    // The clock hour since the epoch: 7199.5 s floors to 7199, which gives hour 1, and 7200 s
    // gives hour 2. The two events fall in different groups.
    const auto rowHour = static_cast<int64_t>(std::floor(raw->rawEvent()->timestamp())) / 3600;
    // Every readable event of a group lies in the same hour as the first readable one.
    if (hour && rowHour != *hour) return false;
    // `encoded` is a reused buffer. A failed encode counts as size 0, so the row still joins.
    const int64_t size = raw->rawEvent()->encodeProtoEvent(encoded, true) ? static_cast<int64_t>(encoded.size()) : 0;
    // The size limit starts only after one event is in, so a single oversized event is bundled
    // alone. With maxSize 1000 and 900 taken, a 100-byte event stops the group, since 1000 >=
    // 1000.
    if (!group.rawEvents.empty() && takenSize + size >= maxSize) return false;
    hour = rowHour;
    takenSize += size;
    ++taken;
    group.lastRowID = rowID;
    group.rawEvents.push_back(raw);
    return true;
  };
  platform::Error error;
  std::optional<std::vector<std::shared_ptr<APMRawEventData>>> rows =
      db->rawEventsWithMetadataFingerprint(fingerprint, &error, filter);
  // The database answers none when every row it kept was unreadable; the
  // group says what was taken.
  if (!rows && taken == 0) {
    // Nothing taken and no rows is treated as inconsistent because the fingerprint came from the
    // raw-event table itself.
    log->logWithLevel(APMLogLevel::ErrorSampled, 23097, "Inconsistent state, raw event is expected. Error", error);
    return std::nullopt;
  }
  // A group can come back with no events, when only unreadable rows were taken; the caller then
  // drops it.
  return group;
}

// --- raw event processing ---------------------------------------------------------------------

std::optional<std::vector<std::shared_ptr<APMEvent>>> APMBundler::processRawEvents(const RawEventGroup& group,
                                                                                   int64_t fingerprint) {
  m_scheduler->checkOnWorkerQueue("processRawEvents");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  const std::shared_ptr<APMMonitor>& log = monitor();

  // 1, 2. Rejection. A public name's internal twin is not checked while only
  // internal events are block-listed.
  const bool internalOnly = settings->blocklistInternal() && !settings->blocklistPublic();
  std::vector<std::shared_ptr<APMEvent>> kept;
  for (const std::shared_ptr<APMRawEventData>& raw : group.rawEvents) {
    const std::shared_ptr<APMEvent>& event = raw->rawEvent();
    const std::string& name = event->name();
    // For example, "in_app_purchase" maps to "_iap": it is rejected if either name is
    // block-listed, unless only internal events are block-listed, in which case only
    // "in_app_purchase" is checked.
    const std::string internal = allowedInternalName(name);
    if (settings->isEventBlocklisted(name) ||
        (!internal.empty() && !internalOnly && settings->isEventBlocklisted(internal))) {
      log->logWithLevel(APMLogLevel::WarningSampled, 23099, "Rejected event. Event name", debugName(name));
      continue;
    }
    // With redundant engagement removal on, an "_e" whose "_fr" is the int64 1 is dropped; a
    // double 1 or any other value is kept.
    if (name == "_e" && settings->redundantEngagementRemovalEnabled()) {
      APMValuePtr foreground = parameter(*event, "_fr");
      if (foreground && foreground->isInt64() && foreground->int64Value() == 1) continue;
    }
    kept.push_back(event);
  }
  // The rows are deleted here, not by the caller. The empty list tells bundleOldestGroup to mark
  // the group consumed without building anything.
  if (kept.empty()) {
    if (!APMDeleteBundledRawEvents(*db, group.lastRowID, fingerprint)) return std::nullopt;
    log->logWithLevel(APMLogLevel::WarningSampled, 23100, "Rejected all events.");
    return kept;
  }

  // 3-5. Today's counts move with the checks.
  platform::Error error;
  // Read once and changed in memory for every event, then written back once below, and only if
  // something changed.
  std::shared_ptr<APMDailyCounts> counts = db->dailyCounts(&error);
  if (!counts) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23101, "Failed to query daily event counts. Error", error);
    return std::nullopt;
  }
  bool changed = false;
  std::vector<std::shared_ptr<APMEvent>> events;
  for (const std::shared_ptr<APMEvent>& original : kept) {
    // Conversion happens before the checks. checkConversion skips names beginning with "_", so a
    // public name mapped to an internal one never counts as a conversion.
    std::shared_ptr<APMEvent> event = internalEventFromPublicEvent(original);
    // The check comes before `|| changed` so it always runs. Conversion comes before real-time
    // because checkRealtime treats conversions as real-time candidates.
    changed = checkConversion(*event, *counts) || changed;
    changed = checkRealtime(*event, *counts) || changed;
    // In-app purchase handling comes last and sees the flags set by both checks.
    events.push_back(processInAppPurchaseEvent(event));
  }
  if (changed && !db->updateDailyCounts(counts.get(), &error)) {
    log->logWithLevel(APMLogLevel::ErrorSampledSilent, 23106, "Failed to update daily event counts. Name, error",
                      std::string("daily counts"), error);
    return std::nullopt;
  }
  return events;
}

std::shared_ptr<APMEvent> APMBundler::internalEventFromPublicEvent(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("internalEventFromPublicEvent");
  const std::string internal = allowedInternalName(event->name());
  // Events with no internal twin are returned as they are, not copied.
  if (internal.empty()) return event;
  std::shared_ptr<APMEvent> converted = APMEvent::initWithOrigin(event->origin(), false, internal, event->timestamp(),
                                                                 event->previousTimestamp(), event->parameters());
  // If the conversion cannot be built, the public event goes on unchanged.
  return converted ? converted : event;
}

bool APMBundler::checkConversion(APMEvent& event, APMDailyCounts& dailyCounts) {
  m_scheduler->checkOnWorkerQueue("checkConversion");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // A custom conversion from config turns the flag on; the flag is never turned on otherwise here.
  if (settings->isEventCustomConversion(event.name())) event.setConversion(true);
  // Internal ("_"-prefixed) or empty names keep their flag but never count against the limit.
  // False means the daily counts did not change.
  if (!event.isConversion() || event.name().empty() || event.name()[0] == '_') return false;
  const int32_t limit = settings->maxConversionsPerDay();
  // With a limit of 10, a count of 9 is counted (true). A count of 10 clears the flag and logs,
  // and returns false.
  if (dailyCounts.conversionsCount() < limit) {
    const auto day = static_cast<int32_t>(m_engine->database()->currentDay());
    dailyCounts.incrementCountsForCurrentDay(day, false, true);
    dailyCounts.decrementAllEventsCount();
    return true;
  }
  event.setConversion(false);
  monitor()->logWithLevel(APMLogLevel::Warning, 23102,
                          "Too many conversion events. Not logging event as conversion. Name, limit",
                          debugName(event.name()), static_cast<long long>(limit));
  return false;
}

bool APMBundler::checkRealtime(APMEvent& event, APMDailyCounts& dailyCounts) {
  m_scheduler->checkOnWorkerQueue("checkRealtime");
  // Only events flagged real-time or as conversions go on. False everywhere here means the daily
  // counts did not change, even where the event is marked.
  if (!event.isRealtime() && !event.isConversion()) return false;
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  const std::shared_ptr<APMMonitor>& log = monitor();
  const bool debugMode = log->isDebugModeEnabled();
  const std::string& name = event.name();
  const auto day = static_cast<int32_t>(m_engine->database()->currentDay());
  if (APMIsSubjectToRealtimeLimit(name, debugMode)) {
    // The shared daily real-time limit. An event over it loses its real-time flag but is still
    // bundled.
    if (dailyCounts.realtimeCount() < settings->maxRealtimeEventCountPerDay()) {
      dailyCounts.incrementRealtimeCountsForCurrentDay(day);
      event.setRealtime(true);
      log->logWithLevel(APMLogLevel::Debug, 23103,
                        "Event is under real-time event count daily limit. Marking the event "
                        "as real-time. Event name, "
                        "parameters",
                        debugName(name), parametersDescription(event));
      return true;
    }
    event.setRealtime(false);
    log->logWithLevel(APMLogLevel::WarningSampled, 23104,
                      "Number of real-time events is over the real-time event count daily "
                      "limit. Event is no longer "
                      "real-time. Event name, parameters",
                      debugName(name), parametersDescription(event));
    return false;
  }
  if (APMIsDCURealtimeEvent(name, debugMode)) {
    // "_dcu" has its own daily count and limit and is handled silently.
    if (dailyCounts.dcuRealtimeCount() < settings->maxRealtimeDCUEventCountPerDay()) {
      dailyCounts.incrementDCURealtimeCountsForCurrentDay(day);
      event.setRealtime(true);
      return true;
    }
    event.setRealtime(false);
    return false;
  }
  // Debug mode, and "_iap", "_f", "_fx" outside it, are marked real-time without counting. So
  // false is returned although the event changed.
  event.setRealtime(true);
  log->logWithLevel(APMLogLevel::Debug, 23105,
                    "Event is not subject to real-time event count daily limit. Marking an event "
                    "as real-time. Event "
                    "name, parameters",
                    debugName(name), parametersDescription(event));
  return false;
}

std::shared_ptr<APMEvent> APMBundler::processInAppPurchaseEvent(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("processInAppPurchaseEvent");
  // Only "_iap" is touched. Origin "app" is treated as logged by the app; any other origin goes to
  // the automatic check.
  if (event->name() != "_iap") return event;
  return event->origin() == "app" ? processManualInAppPurchaseEvent(event) : validateAutomaticInAppPurchaseEvent(event);
}

std::shared_ptr<APMEvent> APMBundler::validateAutomaticInAppPurchaseEvent(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("validateAutomaticInAppPurchaseEvent");
  // An existing "sandbox" parameter is never overwritten; the flag is added only for a sandbox
  // receipt.
  if (event->parameters().contains("sandbox") || !ZULAppEnvironmentUtil::isAppStoreReceiptSandbox()) return event;
  Dictionary parameters = event->parameters();
  parameters.set("sandbox", APMValue::objectWithInt64(1));
  std::shared_ptr<APMEvent> copy = event->copyWithParameters(parameters);
  return copy ? copy : event;
}

std::shared_ptr<APMEvent> APMBundler::processManualInAppPurchaseEvent(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("processManualInAppPurchaseEvent");
  Dictionary parameters = event->parameters();
  APMValuePtr quantity = parameter(*event, "quantity");
  // A quantity that is missing or not numeric becomes 1; a numeric one, even 0, is kept.
  if (!quantity || (!quantity->isInt64() && !quantity->isDouble())) {
    parameters.set("quantity", APMValue::objectWithInt64(1));
  }
  for (const char* name : {"price", "value"}) {
    // Reads from the original event; the copy under edit is `parameters`.
    APMValuePtr amount = parameter(*event, name);
    // A non-numeric price or value is left as it is.
    if (!amount || (!amount->isInt64() && !amount->isDouble())) continue;
    // The amount in millionths, so a price of 2 becomes 2000000. Out-of-range amounts saturate
    // through amountInMicros.
    parameters.set(name, APMValue::objectWithInt64(amountInMicros(*amount)));
  }
  std::shared_ptr<APMEvent> copy = event->copyWithParameters(parameters);
  return copy ? copy : event;
}

// --- session start, engagement and consent ------------------------------------------------------

double APMBundler::evaluationTimeFromRawEvents(const RawEventGroup& group, APMPBMeasurementBundle& bundle) {
  m_scheduler->checkOnWorkerQueue("evaluationTimeFromRawEvents");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  const std::shared_ptr<APMMonitor>& log = monitor();
  double start = std::numeric_limits<double>::infinity();
  bool sessionStart = false;
  int64_t total = 0;
  for (const std::shared_ptr<APMRawEventData>& raw : group.rawEvents) {
    const APMEvent& event = *raw->rawEvent();
    start = std::min(start, event.timestamp());
    // A single "_s" anywhere in the group makes the whole group start a session.
    if (event.name() == "_s") sessionStart = true;
    APMValuePtr engagement = parameter(event, "_et");
    // Engagement from events carrying "_fr" is left out. With "_et" of 3000 and 2000, where the
    // second carries "_fr", the total is 3000.
    if (engagement && !event.parameters().contains("_fr")) total += engagement->int64Value();
  }

  // 1. A session start clears what was session scoped.
  if (sessionStart) {
    // Session-scoped audience results go first, and then the user properties are evaluated again
    // with no cache and no evaluation time.
    m_audiences.clearAudienceResultsForSessionScopedFilters();
    for (const Value& item : APMPBGetArray<APMPBUserAttribute>(&bundle, APMPBMeasurementBundleSlot::kUserAttributes)
                                 .value_or(platform::Array())) {
      std::shared_ptr<APMPBUserAttribute> attribute = APMPBObjectFromValue<APMPBUserAttribute>(item);
      // A failed evaluation returns early and skips both engagement updates.
      if (attribute && !m_audiences.evaluateAudienceFiltersForUserProperty(*attribute, nullptr, std::nullopt))
        return start;
    }
    platform::Error error;
    // The per-session event counts restart with the session.
    if (!db->clearCurrentSessionCounts(&error)) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23185, "Failed to clear event session counts. Error", error);
      return start;
    }
  }

  // 2, 3. Engagement, lifetime and then this session's.
  if (!updateUserEngagement(total, bundle, false)) return start;
  if (sessionStart) {
    platform::Error error;
    // Deleting "_se" makes updateUserEngagement start from 0, so after a session start "_se"
    // equals this group's total.
    if (!db->deleteUserAttributeWithName("_se", &error)) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23188,
                        "Unable to delete session engagement property on session start. Error", error);
      return start;
    }
  }
  // Session engagement is written after the delete, into both the database and the bundle's
  // attributes.
  updateUserEngagement(total, bundle, true);
  return start;
}

bool APMBundler::updateUserEngagement(int64_t milliseconds, APMPBMeasurementBundle& bundle, bool sessionScoped) {
  m_scheduler->checkOnWorkerQueue("updateUserEngagement");
  const std::shared_ptr<APMMonitor>& log = monitor();
  // A negative total writes nothing and returns false.
  if (milliseconds < 0) {
    log->logWithLevel(APMLogLevel::ErrorSampledSilent, 23186, "User engagement time is negative.");
    return false;
  }
  // Zero engagement leaves both the database and the bundle untouched.
  if (milliseconds == 0) return true;
  const std::string name = sessionScoped ? "_se" : "_lte";
  platform::Error error;
  std::shared_ptr<APMUserAttribute> stored = m_engine->database()->userAttributeWithName(name, &error);
  // The error is tested rather than the pointer: a property that is absent with no error starts
  // from 0.
  if (!error.ok()) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23187,
                      "Failed to query for user engagement user property. Name, error", name, error);
    return false;
  }
  const int64_t previous = stored && stored->value() ? stored->value()->int64Value() : 0;
  // For example, a stored 5000 plus 2000 ms gives 7000, written with a fresh set time.
  const int64_t total = previous + milliseconds;
  const double setTime = now();
  std::shared_ptr<APMUserAttribute> attribute =
      APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(total), setTime);
  // Stored through user state first, so the bundle is only updated when the database write
  // succeeded.
  if (!attribute || !m_peers->userState.setUserPropertyInDatabaseOnWorkerQueue(attribute)) return false;

  platform::Array attributes = APMPBGetArray<APMPBUserAttribute>(&bundle, APMPBMeasurementBundleSlot::kUserAttributes)
                                   .value_or(platform::Array());
  bool found = false;
  platform::Array updated;
  for (const Value& item : attributes) {
    std::shared_ptr<APMPBUserAttribute> entry = APMPBObjectFromValue<APMPBUserAttribute>(item);
    // Every entry with this name is updated in place, and the set time is converted to
    // milliseconds.
    if (entry && APMPBGetString(entry.get(), APMPBUserAttributeSlot::kName) == std::optional<std::string>(name)) {
      APMPBSetInt64(entry.get(), APMPBUserAttributeSlot::kIntValue, total);
      APMPBSetInt64(entry.get(), APMPBUserAttributeSlot::kSetTimestamp, APMMillisecondsFromSeconds(setTime));
      found = true;
    }
    // Undecodable items are kept unchanged, in their position.
    updated.append(entry ? APMPBObjectValue(entry) : item);
  }
  if (!found) {
    // Appended when the bundle had no such property, for example on the first engagement.
    if (std::shared_ptr<APMPBUserAttribute> proto = attribute->protoUserAttribute())
      updated.append(APMPBObjectValue(proto));
  }
  APMPBSetArray(&bundle, APMPBMeasurementBundleSlot::kUserAttributes, updated);
  return true;
}

void APMBundler::handleAnalyticsStorageConsentTransitions(const APMPBMeasurementBundle& bundle) {
  m_scheduler->checkOnWorkerQueue("handleAnalyticsStorageConsentTransitions");
  const std::optional<std::string> signals = APMPBGetString(&bundle, APMPBMeasurementBundleSlot::kConsentSignals);
  const std::optional<std::string> previous = m_persistedConfig->previousBundledConsentSignals();
  // Equal signals, both absent included, need no transition and save nothing.
  if (signals == previous) return;
  // A string of three characters or fewer never counts as denied. Going from a fourth character
  // "1" to "0" is a new denial.
  const bool wasDenied = previous && APMIsAnalyticsStorageDeniedSignal(*previous);
  const bool isDenied = signals && APMIsAnalyticsStorageDeniedSignal(*signals);
  std::shared_ptr<APMDatabase> db = m_engine->database();
  platform::Error error;
  // On a new denial the events tables are snapshotted; on a lifted denial they are restored from
  // the snapshot.
  if (!wasDenied && isDenied) {
    if (!db->createEventsSnapshotTable(&error)) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 23266, "Unable to create table snapshot. Error", error);
    }
  } else if (wasDenied && !isDenied) {
    if (!db->restoreFromEventsSnapshotTable(&error)) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 23267, "Unable to restore from table snapshot. Error",
                              error);
    }
  }
  // Saved even when the snapshot or restore failed (only logged), so that transition is not
  // attempted again for later bundles.
  m_persistedConfig->setPreviousBundledConsentSignals(signals);
}

// --- aggregates, metadata
// ---------------------------------------------------------------------------

std::optional<std::vector<std::shared_ptr<APMEvent>>> APMBundler::eventsAfterUpdatingEventAggregates(
    const std::vector<std::shared_ptr<APMEvent>>& events,
    const std::shared_ptr<APMAudienceTimestampsCache>& audienceTimestampsCache, bool allowEventFilterEvaluation) {
  m_scheduler->checkOnWorkerQueue("eventsAfterUpdatingEventAggregates");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  const std::shared_ptr<APMMonitor>& log = monitor();
  std::vector<std::shared_ptr<APMEvent>> updated;
  for (const std::shared_ptr<APMEvent>& original : events) {
    // The customer type is added before this event's own aggregate is written, so the first
    // purchase ever sees no prior count and gets "new".
    std::shared_ptr<APMEvent> event = purchaseEventWithCustomerTypeParam(original);
    platform::Error error;
    std::shared_ptr<APMEventAggregates> aggregates = db->eventAggregatesWithName(event->name(), &error);
    // The error is tested rather than the pointer: a name with no aggregates yet comes back empty
    // and is created below.
    if (!error.ok()) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23107, "Failed to query event aggregates. Name, error",
                        debugName(event->name()), error);
      return std::nullopt;
    }
    if (aggregates) {
      // The event carries the time its name last fired, before the aggregates take this event's
      // time.
      if (std::shared_ptr<APMEvent> copy = event->copyWithPreviousTimestamp(aggregates->lastFireTimestamp())) {
        event = copy;
      }
      aggregates->incrementCurrentBundleCount();
      aggregates->incrementLifetimeCount();
      aggregates->incrementCurrentSessionCount();
      aggregates->setLastFireTimestamp(event->timestamp());
    } else {
      // A first sighting starts the bundle, lifetime and session counts at 1, with this event's
      // time.
      aggregates = APMEventAggregates::initWithName(event->name(), 1, 1, 1, event->timestamp());
    }
    // A failed write, or a failed creation, rolls the whole transaction back.
    if (!aggregates || !db->updateEventAggregates(aggregates.get(), &error)) {
      log->logWithLevel(APMLogLevel::ErrorSampled, 23108, "Failed to update event aggregates. Error", error);
      return std::nullopt;
    }
    // Audience filters see the aggregates after this event has been counted.
    if (allowEventFilterEvaluation &&
        !m_audiences.evaluateAudienceFiltersForEvent(*event, *aggregates, audienceTimestampsCache)) {
      return std::nullopt;
    }
    updated.push_back(event);
  }
  return updated;
}

std::shared_ptr<APMEvent> APMBundler::purchaseEventWithCustomerTypeParam(const std::shared_ptr<APMEvent>& event) {
  m_scheduler->checkOnWorkerQueue("purchaseEventWithCustomerTypeParam");
  // Only the four purchase names, and only when config enables the customer type.
  if (!isPurchaseForCustomerType(event->name()) || !m_engine->remoteConfigInstance()->customerTypeEnabled())
    return event;
  platform::Error error;
  std::optional<std::vector<std::shared_ptr<APMEventAggregates>>> all =
      m_engine->database()->allEventAggregates(&error);
  // A failed query logs and sends the event without "_ct" rather than failing the bundle.
  if (!all) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23274, "Failed to query all event aggregates. Error", error);
    return event;
  }
  const bool returning = std::any_of(all->begin(), all->end(), [](const std::shared_ptr<APMEventAggregates>& row) {
    return isPurchaseForCustomerType(row->name()) && row->lifetimeCount() > 0;
  });
  Dictionary parameters = event->parameters();
  // "returning" if any purchase-named aggregate has a lifetime count above zero, otherwise "new".
  parameters.set("_ct", APMValue::objectWithString(returning ? "returning" : "new"));
  std::shared_ptr<APMEvent> copy = event->copyWithParameters(parameters);
  return copy ? copy : event;
}

bool APMBundler::updateAppMetadataForBundle(APMPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                            double bundleEndTimestamp) {
  m_scheduler->checkOnWorkerQueue("updateAppMetadataForBundle");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  const std::shared_ptr<APMMonitor>& log = monitor();
  platform::Error error;
  std::shared_ptr<APMAppMetadata> metadata = db->queryAppMetadata(&error);
  if (!metadata) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23111, "Unable to fetch app metadata for bundling events. Error",
                      error);
    return false;
  }
  // Both values are in seconds. A value of 0 or less means no earlier bundle and leaves the
  // previous fields unset.
  const double previousEnd = metadata->lastBundleEndTimestamp();
  const double previousStart = metadata->lastBundleStartTimestamp();
  if (previousEnd > 0) APMPBSetInt64(&bundle, Bundle::kPreviousBundleEndTimestamp, milliseconds(previousEnd));
  // Without a previous start, the previous end is used for the start as well.
  if (previousStart > 0) {
    APMPBSetInt64(&bundle, Bundle::kPreviousBundleStartTimestamp, milliseconds(previousStart));
  } else if (previousEnd > 0) {
    APMPBSetInt64(&bundle, Bundle::kPreviousBundleStartTimestamp, milliseconds(previousEnd));
  }
  const size_t eventCount = APMPBGetArray<APMPBEvent>(&bundle, Bundle::kEvents).value_or(platform::Array()).size();
  // The bundle index advances through the bundle's event count, and the delivery index by one step
  // per bundle. Both are read back into the bundle below.
  metadata->increaseLastBundleIndex(eventCount);
  metadata->incrementLastDeliveryIndex();
  // This bundle's span becomes the "previous" span of the next bundle.
  metadata->setLastBundleStartTimestamp(bundleStartTimestamp);
  metadata->setLastBundleEndTimestamp(bundleEndTimestamp);
  APMPBSetInt32(&bundle, Bundle::kLastBundleIndex, metadata->lastBundleIndex());
  APMPBSetInt32(&bundle, Bundle::kLastDeliveryIndex, metadata->lastDeliveryIndex());
  // A failed write rolls back, so the indexes are not spent on a bundle that was never queued.
  if (!db->updateAppMetadata(metadata.get(), &error)) {
    log->logWithLevel(APMLogLevel::ErrorSampled, 23112, "Unable to update the app metadata. Error", error);
    return false;
  }
  return true;
}

void APMBundler::addBundleMetadataIntoBundle(APMPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                             double bundleEndTimestamp) {
  m_scheduler->checkOnWorkerQueue("addBundleMetadataIntoBundle");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  const std::vector<int64_t> experiments = settings->experimentIDs();
  if (!experiments.empty()) {
    platform::Array ids;
    // Each ID is narrowed to uint32 for the wire.
    for (int64_t id : experiments) ids.append(Value(static_cast<uint32_t>(id)));
    APMPBSetArray(&bundle, Bundle::kExperimentIDs, ids);
  }
  std::optional<std::string> samples = monitor()->monitoringDataForDispatchWithSamplePeriod(
      settings->monitoringSamplePeriod(), m_persistedConfig->lastMonitorDataSampledTimestamp());
  // The sampled time is recorded only when monitoring data was actually attached.
  if (samples && !samples->empty()) {
    APMPBSetString(&bundle, Bundle::kMonitoringSamples, *samples);
    m_persistedConfig->setLastMonitorDataSampledTimestamp(now());
  }
  // A negative config version is left out of the bundle.
  if (const int64_t version = settings->version(); version >= 0)
    APMPBSetInt64(&bundle, Bundle::kConfigVersion, version);
  // The bundle's own app ID wins. If it is empty, the identity's ID is used, and failing that the
  // bundle identifier.
  if (APMPBGetString(&bundle, Bundle::kAppID).value_or("").empty()) {
    std::shared_ptr<APMIdentity> id = m_engine->identity();
    const std::string appID = id ? id->appID() : std::string();
    APMPBSetString(&bundle, Bundle::kAppID, appID.empty() ? ZULBundleAccess::bundleIdentifier() : appID);
  }
  // Both times are truncated, not rounded: 1.9999 s becomes 1999 ms.
  APMPBSetInt64(&bundle, Bundle::kStartTimestamp, milliseconds(bundleStartTimestamp));
  APMPBSetInt64(&bundle, Bundle::kEndTimestamp, milliseconds(bundleEndTimestamp));
}
