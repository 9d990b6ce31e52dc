/*
 * Holds the fetched payloads, the active payloads and the experiment metadata, restored once from
 * the database at creation and changed afterwards only on the facade's queue. A fetch rebuilds the
 * fetched list and records its rows in the caller's RCNConfigDBWrites. Activation is split:
 * stageActivation records rows and returns the new state without touching memory, and
 * updateExperimentsWithHandler adopts that state and hands the payloads to the controller.
 */
#include "sdk/remote-config/RCNConfigExperiment.h"

#include "platform/storage/Json.h"
#include "sdk/core/RIRLogger.h"
#include "sdk/remote-config/RCNConstants.h"

using platform::Value;

std::shared_ptr<RCNConfigExperiment> RCNConfigExperiment::create(std::shared_ptr<RCNConfigDBManager> manager,
                                                                 std::shared_ptr<RIRExperimentController> controller,
                                                                 platform::DispatchQueue queue) {
  auto experiment =
      std::make_shared<RCNConfigExperiment>(PrivateTag{}, std::move(manager), std::move(controller), std::move(queue));
  // The restore starts only after make_shared, because weak_from_this is empty inside the
  // constructor.
  experiment->loadExperimentFromTable();
  return experiment;
}

RCNConfigExperiment::RCNConfigExperiment(PrivateTag, std::shared_ptr<RCNConfigDBManager> manager,
                                         std::shared_ptr<RIRExperimentController> controller,
                                         platform::DispatchQueue queue)
    : m_DBManager(std::move(manager)), m_experimentController(std::move(controller)), m_queue(std::move(queue)) {}

void RCNConfigExperiment::loadExperimentFromTable() {
  if (!m_DBManager) return;
  std::weak_ptr<RCNConfigExperiment> weak = weak_from_this();
  m_DBManager->loadExperimentWithCompletionHandler([weak](bool, std::optional<platform::Dictionary> result) {
    std::shared_ptr<RCNConfigExperiment> self = weak.lock();
    // The success flag is ignored; a failed load gives no result, and memory then stays as it is.
    if (!self || !result) return;
    // The lists belong to the facade's queue.
    self->m_queue.async([weak, result = *result] {
      // The queued block holds only a weak reference, so it does not keep a released experiment
      // alive.
      std::shared_ptr<RCNConfigExperiment> self = weak.lock();
      if (!self) return;
      // Clears the target first, so a key present with a non-array value empties the list. An
      // entry is kept only when it is data that parses as JSON, bare fragments allowed; others are
      // logged and skipped, so [valid, junk, valid] restores two.
      auto restore = [](const Value& rows, std::vector<platform::Bytes>& into, const char* warning) {
        into.clear();
        std::optional<platform::Array> list = rows.asArray();
        if (!list) return;
        for (const Value& row : *list) {
          const platform::Bytes* bytes = row.asData();
          platform::JsonReadOptions options;
          options.allowFragments = true;
          if (bytes != nullptr && platform::Json::parse(*bytes, options).ok()) {
            into.push_back(*bytes);
          } else {
            RIRLogEmitWarning(kRCNLogService, "I-RCN000031", warning);
          }
        }
      };
      // A missing key leaves that list untouched rather than cleared.
      if (const Value* payloads = result.find(RCNExperimentTableKeyPayload)) {
        restore(*payloads, self->m_experimentPayloads, "Experiment payload could not be parsed as JSON.");
      }
      // The metadata is replaced only when the stored value is a dictionary.
      if (auto metadata = result.get(RCNExperimentTableKeyMetadata).asDictionary()) {
        self->m_experimentMetadata = metadata->copy();
      }
      if (const Value* active = result.find(RCNExperimentTableKeyActivePayload)) {
        restore(*active, self->m_activeExperimentPayloads, "Activated experiment payload could not be parsed as JSON.");
      }
    });
  });
}

void RCNConfigExperiment::updateExperimentsWithResponse(const std::optional<Value>& response,
                                                        RCNConfigDBWrites& writes) {
  // Cleared first, so no response or a non-array response leaves zero payloads, and the empty list
  // is still recorded, emptying the stored rows.
  m_experimentPayloads.clear();
  std::optional<platform::Array> descriptions = response ? response->asArray() : std::nullopt;
  if (descriptions) {
    for (const Value& description : *descriptions) {
      platform::Result<platform::Bytes> json = platform::Json::serializeData(description);
      // Entries that are not objects or fail to serialize are skipped, so [{a:1}, 5, {b:2}] keeps
      // two payloads.
      if (!description.isDictionary() || !json.ok()) {
        RIRLogEmitError(kRCNLogService, "I-RCN000030", "Invalid experiment payload to be serialized.");
        continue;
      }
      m_experimentPayloads.push_back(json.value());
    }
  }
  writes.replaceExperimentRows(RCNExperimentTableKeyPayload, m_experimentPayloads);
}

RCNConfigExperiment::Activation RCNConfigExperiment::stageActivation(RCNConfigDBWrites& writes) const {
  Activation activation{m_experimentMetadata.copy(), m_experimentPayloads, 0};
  // The start time before this activation is kept apart, because updateExperimentsWithHandler
  // passes that earlier value, not the new one, to the controller.
  activation.previousStartTime = m_experimentMetadata.get(kLastExperimentStartTimeKey).doubleValue();
  activation.metadata.set(kLastExperimentStartTimeKey,
                          Value(latestStartTimeWithExistingLastStartTime(activation.previousStartTime)));
  platform::JsonWriteOptions pretty;
  pretty.pretty = true;
  platform::Result<platform::Bytes> json = platform::Json::serializeData(Value(activation.metadata), pretty);
  // When the metadata cannot be serialized, only its step is skipped; the active payload rows are
  // still recorded below.
  if (json.ok()) {
    writes.replaceExperimentMetadata(json.value());
  } else {
    RIRLogEmitError(kRCNLogService, "I-RCN000028", "Invalid fetched experiment metadata to be serialized.");
  }
  writes.replaceExperimentRows(RCNExperimentTableKeyActivePayload, activation.payloads);
  return activation;
}

void RCNConfigExperiment::updateExperimentsWithHandler(const Activation& activation,
                                                       RIRExperimentController::Completion handler) {
  m_experimentMetadata = activation.metadata;
  m_activeExperimentPayloads = activation.payloads;
  // Without a controller the handler is called at once, on the calling thread, with no value.
  if (m_experimentController) {
    m_experimentController->updateExperimentsWithServiceOrigin(
        kServiceOrigin, RIRLifecycleEvents(), 1, activation.previousStartTime, activation.payloads, std::move(handler));
  } else if (handler) {
    handler(std::nullopt);
  }
}

double RCNConfigExperiment::latestStartTimeWithExistingLastStartTime(double existing) const {
  // Without a controller the start time stays as stored; otherwise the controller compares it with
  // the fetched payloads.
  if (!m_experimentController) return existing;
  return m_experimentController->latestExperimentStartTimestampBetweenTimestamp(existing, m_experimentPayloads);
}
