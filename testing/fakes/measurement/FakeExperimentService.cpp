/*
 * Implements a scripted experiment-fetch server on a loopback server. encodeResponse builds the
 * protobuf response from snapshot and SDK-response descriptions, and ExperimentAnswer::response
 * gzips it into a canned HTTP answer. Each POST to kPath takes the next answer from a FIFO script,
 * or the default answer once the script is empty. Recorded requests stay on the server; fetches()
 * decodes them on demand into ExperimentFetch records, and waitForFetches polls their count.
 */
#include "testing/fakes/measurement/FakeExperimentService.h"

#include <chrono>
#include <thread>

#include "measurement/messages/APMPBFieldAccess.h"

namespace testkit {

namespace {

// Writes the flag name, then exactly one value slot chosen by the value's type. A value of none of
// the tested kinds leaves every value slot unset, so the flag carries only its name.
void fillFlag(NANOMessageBase* flag, const FakeExperimentFlag& given) {
  APMPBSetString(flag, APMPBFlagSlot::kName, given.name);
  const platform::Value& value = given.value;
  if (value.isString()) {
    APMPBSetString(flag, APMPBFlagSlot::kStringValue, *value.asString());
  } else if (value.isBool()) {
    APMPBSetBool(flag, APMPBFlagSlot::kBoolValue, value.boolValue());
  } else if (value.isFloatingNumber()) {
    APMPBSetDouble(flag, APMPBFlagSlot::kDoubleValue, value.doubleValue());
  } else if (value.isNumber()) {
    APMPBSetInt64(flag, APMPBFlagSlot::kIntValue, value.longLongValue());
  }
}

void fillSnapshot(NANOMessageBase* snapshot, const FakeExperimentSnapshot& given) {
  // An empty SDK name leaves the slot unset rather than writing an empty string.
  if (!given.SDKName.empty()) APMPBSetString(snapshot, APMPBSnapshotSlot::kSdkName, given.SDKName);
  for (const FakeExperiment& experiment : given.experiments) {
    std::optional<APMPBMessageView> item = APMPBAppendMessage(snapshot, APMPBSnapshotSlot::kExperiments);
    // If the repeated message cannot be appended, that experiment and its flags are skipped and
    // the rest are still encoded.
    if (!item) continue;
    APMPBSetInt32(&*item, APMPBExperimentSlot::kExperimentID, experiment.experimentID);
    for (const FakeExperimentFlag& flag : experiment.flags) {
      if (std::optional<APMPBMessageView> added = APMPBAppendMessage(&*item, APMPBExperimentSlot::kFlags)) {
        fillFlag(&*added, flag);
      }
    }
  }
}

std::string text(const std::optional<platform::Bytes>& bytes) {
  // No bytes gives an empty string; otherwise the bytes are copied unchanged into the string.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

ExperimentAnswer ExperimentAnswer::response(std::vector<FakeExperimentSnapshot> snapshots,
                                            std::vector<FakeSdkResponse> sdkResponses, int status) {
  // The encoded protobuf is gzipped before being wrapped as a raw answer with the given status.
  return raw(status, gzip(FakeExperimentService::encodeResponse(snapshots, sdkResponses)));
}

// Carries no body; answer() then sends an empty body with this status.
ExperimentAnswer ExperimentAnswer::withStatus(int status) { return ExperimentAnswer{status, std::nullopt, false}; }

ExperimentAnswer ExperimentAnswer::raw(int status, std::string body) {
  return ExperimentAnswer{status, std::move(body), false};
}

// The drop flag makes answer() close the connection instead of replying; the status 0 is never
// sent.
ExperimentAnswer ExperimentAnswer::dropped() { return ExperimentAnswer{0, std::nullopt, true}; }

std::string FakeExperimentService::encodeResponse(const std::vector<FakeExperimentSnapshot>& snapshots,
                                                  const std::vector<FakeSdkResponse>& sdkResponses) {
  std::shared_ptr<APMPBExperimentResponse> response = APMPBExperimentResponse::initWithMessageInfo(nullptr);
  for (const FakeExperimentSnapshot& snapshot : snapshots) {
    if (auto item = APMPBAppendMessage(response.get(), APMPBExperimentResponseSlot::kSnapshots)) {
      fillSnapshot(&*item, snapshot);
    }
  }
  for (const FakeSdkResponse& sdk : sdkResponses) {
    std::optional<APMPBMessageView> item =
        APMPBAppendMessage(response.get(), APMPBExperimentResponseSlot::kSdkResponses);
    if (!item) continue;
    if (!sdk.SDKName.empty()) APMPBSetString(&*item, APMPBSdkResponseSlot::kSdkName, sdk.SDKName);
    // The error code is written only when a status is given, so an absent status and a status of 0
    // encode differently.
    if (sdk.status) APMPBSetInt32(&*item, APMPBSdkResponseSlot::kErrorCode, *sdk.status);
    if (sdk.snapshot) {
      // The nested snapshot is built as a standalone message and then set into the slot, rather
      // than appended in place like the top-level snapshots.
      std::shared_ptr<APMPBSnapshot> snapshot = APMPBSnapshot::initWithMessageInfo(nullptr);
      fillSnapshot(snapshot.get(), *sdk.snapshot);
      APMPBSetMessage(&*item, APMPBSdkResponseSlot::kSnapshot, snapshot.get());
    }
  }
  return text(response->protoBuffer());
}

ExperimentFetch FakeExperimentService::decodeRequest(const RecordedRequest& request) {
  ExperimentFetch fetch;
  // The raw request is kept even when decoding fails, and decoded stays false in that case.
  fetch.raw = request;
  const std::span<const uint8_t> body(reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size());
  std::shared_ptr<APMPBExperimentRequest> message = APMPBExperimentRequest::initWithBuffer(body);
  if (message == nullptr) return fetch;
  fetch.decoded = true;
  // Without an app property, the platform, language, bundle, store and version fields keep their
  // defaults.
  if (auto app = APMPBGetMessage<APMPBAppProperty>(message.get(), APMPBExperimentRequestSlot::kAppProperty)) {
    fetch.platform = APMPBGetString(app.get(), APMPBAppPropertySlot::kPlatform);
    fetch.language = APMPBGetString(app.get(), APMPBAppPropertySlot::kLanguage);
    fetch.bundleIdentifier = APMPBGetString(app.get(), APMPBAppPropertySlot::kBundleIdentifier);
    fetch.fromAppStore = APMPBGetBool(app.get(), APMPBAppPropertySlot::kFromAppStore);
    fetch.clientVersion = APMPBGetInt64(app.get(), APMPBAppPropertySlot::kExperimentClientVersion);
  }
  for (const APMPBMessageView& item :
       APMPBGetMessageViews(message.get(), APMPBExperimentRequestSlot::kClientProperties)) {
    ExperimentClientRecord client;
    // A missing name or diversion becomes an empty string; version and appID stay optional, so
    // absence remains visible.
    client.name = APMPBGetString(&item, APMPBClientPropertySlot::kSdkName).value_or("");
    client.diversion = APMPBGetString(&item, APMPBClientPropertySlot::kDiversion).value_or("");
    client.version = APMPBGetInt64(&item, APMPBClientPropertySlot::kSdkVersion);
    client.appID = APMPBGetString(&item, APMPBClientPropertySlot::kAppID);
    for (const APMPBMessageView& custom : APMPBGetMessageViews(&item, APMPBClientPropertySlot::kCustomProperties)) {
      // Entries are keyed by their key, so a repeated key keeps the last value, and a missing key
      // is stored under "".
      client.customProperties[APMPBGetString(&custom, APMPBCustomPropertySlot::kKey).value_or("")] =
          APMPBGetString(&custom, APMPBCustomPropertySlot::kValue).value_or("");
    }
    fetch.clients.push_back(std::move(client));
  }
  return fetch;
}

FakeExperimentService::FakeExperimentService(LoopbackServer& server) : m_server(server) {
  // The handler captures this, so it must not run after the fake is gone; the destructor stops the
  // server for that reason.
  m_server.on("POST", kPath, [this](const RecordedRequest& request) { return answer(request); });
}

FakeExperimentService::~FakeExperimentService() { m_server.stop(); }

void FakeExperimentService::script(std::vector<ExperimentAnswer> answers) {
  std::lock_guard lock(m_mutex);
  // Appends to any answers still queued rather than replacing them.
  for (ExperimentAnswer& answer : answers) m_script.push_back(std::move(answer));
}

void FakeExperimentService::setDefaultAnswer(ExperimentAnswer answer) {
  std::lock_guard lock(m_mutex);
  m_defaultAnswer = std::move(answer);
}

Answer FakeExperimentService::answer(const RecordedRequest&) {
  ExperimentAnswer next;
  {
    std::lock_guard lock(m_mutex);
    // Scripted answers are used once each in order. After that the default answer is served for
    // every later request.
    if (m_script.empty()) {
      next = m_defaultAnswer;
    } else {
      next = std::move(m_script.front());
      m_script.pop_front();
    }
  }
  if (next.drop) return Answer::close();
  // A missing body is sent as an empty string, always labelled as protobuf.
  return Answer::text(next.status, next.body.value_or(""), "application/x-protobuf");
}

std::vector<ExperimentFetch> FakeExperimentService::fetches() const {
  std::vector<ExperimentFetch> result;
  // Decodes every request recorded at kPath each time it is called, so the result grows as fetches
  // arrive.
  for (const RecordedRequest& request : m_server.requests(kPath)) result.push_back(decodeRequest(request));
  return result;
}

size_t FakeExperimentService::fetchCount() const { return m_server.requests(kPath).size(); }

bool FakeExperimentService::waitForFetches(size_t count, double timeoutSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  // Polls every 5 ms. For count 2 with a 1-second timeout, it returns true as soon as two requests
  // are recorded, or false after about 200 polls. A count of 0 returns true at once.
  while (fetchCount() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testkit
