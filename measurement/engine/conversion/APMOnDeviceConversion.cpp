// On-device conversion measurement by its first protocol (class
// APMOnDeviceConversion): the linked clients, the gates, the query and its
// answer, the group ID and the expiry of stored values.
#include <algorithm>
#include <any>
#include <cmath>
#include <string>

#include "measurement/base/APMAEU.h"
#include "measurement/base/APMAlarm.h"
#include "measurement/base/APMDatabase.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMScheduler.h"
#include "measurement/engine/conversion/APMConversionMeasurement.h"
#include "measurement/engine/conversion/APMGroupContext.h"
#include "measurement/engine/conversion/APMOnDeviceConversion.h"
#include "measurement/engine/conversion/APMPSMContext.h"
#include "measurement/engine/conversion/APMPrivateSetMembershipClient.h"
#include "measurement/engine/conversion/ODCPrivateSetMembershipGroupClient.h"
#include "measurement/engine/internal/APMEngineSupport.h"
#include "measurement/engine/upload/APMUploader.h"
#include "measurement/features/APMConsentSettingsUtil.h"
#include "platform/app/Application.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using Client = APMPrivateSetMembershipClient;

namespace {

constexpr double kODMValueLifetime = 7776000;  // 90 days
// A launch argument. It adds "debug_psm_key" to the query URL only together with debug or verbose
// logging, outside FAS, and when the client answers for a debug key.
constexpr const char* kDebugArgument = "-DebugOnDeviceConversionMeasurement";

// For one input type, the user attribute that counts answered queries and the URL key under which
// that count is sent.
struct InputKind {
  const char* counter;
  const char* queryKey;
};

// Types that are not listed, including 0 and the plain email address, use "_psmcount"/"psm_count".
// Phone and hashed phone share the "psm_phone_count" key but keep separate counters.
InputKind inputKind(int64_t inputType) {
  switch (inputType) {
    case Client::kPhoneNumber:
      return {"_psmcountph", "psm_phone_count"};
    case Client::kHashedEmailAddress:
      return {"_psmcounth", "psm_count"};
    case Client::kHashedPhoneNumber:
      return {"_psmcounthph", "psm_phone_count"};
    default:
      return {"_psmcount", "psm_count"};
  }
}

platform::ClassRegistry& registry() { return platform::ClassRegistry::shared(); }

bool responds(const platform::Object& object, const char* selector) { return registry().respondsTo(object, selector); }

// With no class name the answer is false, so callers can pass PSMClientClass() straight in.
bool instancesRespond(const std::optional<std::string>& className, const char* selector) {
  return className && registry().instancesRespondTo(*className, selector);
}

// An instance of the class made with the initialiser, when its instances
// answer it; none otherwise or when the initialiser refuses.
template <class T>
std::shared_ptr<T> makeWith(const std::optional<std::string>& className, const char* initialiser,
                            const platform::Arguments& arguments) {
  if (!instancesRespond(className, initialiser)) return nullptr;
  std::shared_ptr<platform::Object> object = registry().make(*className);
  if (!object) return nullptr;
  std::any made = registry().send(*object, initialiser, arguments);
  // If the initialiser returns anything other than shared_ptr<T>, the result is null.
  if (auto* typed = std::any_cast<std::shared_ptr<T>>(&made)) return *typed;
  return nullptr;
}

// A client that does not answer inputType counts as type 0, which inputKind maps to the default
// counter.
int64_t inputTypeOf(const Client& client) { return responds(client, Client::kInputType) ? client.inputType() : 0; }

// Whole seconds rounded down to a minute, plus one minute.
int64_t nextMinute(int64_t seconds) {
  // This is floor division, so negative times also round down. Worked examples: 125 becomes 2
  // minutes and then 180; 120 becomes 180; -1 becomes -1 minute and then 0.
  const int64_t minute = seconds >= 0 ? seconds / 60 : (seconds - 59) / 60;
  return minute * 60 + 60;
}

// A value that is not a string gives an empty text, which the email and phone gates then refuse.
std::string textOf(const Value& value) { return value.isString() ? *value.asString() : std::string(); }

// Data is taken as is and a string as its bytes; anything else gives empty bytes, which callers
// treat as no input.
Bytes bytesOf(const Value& value) {
  if (const Bytes* data = value.asData()) return *data;
  if (const std::string* text = value.asString()) return Bytes(text->begin(), text->end());
  return {};
}

}  // namespace

APMOnDeviceConversion::APMOnDeviceConversion(Context context)
    : m_network(std::move(context.network)),
      m_persistedConfig(std::move(context.persistedConfig)),
      m_scheduler(std::move(context.scheduler)),
      m_engine(std::move(context.engine)) {}

void APMOnDeviceConversion::renewContexts() {
  m_scheduler->checkOnWorkerQueue("renewContexts");
  // Only contexts that exist are replaced, which drops their flags, counters and clients; absent
  // ones stay absent. Callbacks still holding an old context no longer match m_PSMContext, so
  // handlePSMAnswer stops counting for them.
  if (m_PSMContext) m_PSMContext = std::make_shared<APMPSMContext>();
  if (m_groupContext) m_groupContext = std::make_shared<APMGroupContext>();
}

// --- linked clients ----------------------------------------------------------------------------

std::optional<std::string> APMOnDeviceConversion::PSMClientClass() {
  // The primary class name is preferred over the alternate one.
  for (const char* name : {Client::kClassName, Client::kAlternateClassName}) {
    if (registry().exists(name)) return std::string(name);
  }
  return std::nullopt;
}

// Only the primary name counts here, so the conflict check in the second protocol ignores the
// alternate class.
bool APMOnDeviceConversion::isAPMPrivateSetMembershipClientLinked() { return registry().exists(Client::kClassName); }

std::optional<std::string> APMOnDeviceConversion::PSMGroupClientClass() {
  if (!registry().exists(ODCPrivateSetMembershipGroupClient::kClassName)) return std::nullopt;
  return std::string(ODCPrivateSetMembershipGroupClient::kClassName);
}

void APMOnDeviceConversion::checkPSMDependencyOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("checkPSMDependencyOnWorkerQueue");
  // A linked client replaces any existing context with a fresh one. Without a client, the only
  // effect is a warning when the stored counters show the protocol was used before.
  if (PSMClientClass()) {
    m_PSMContext = std::make_shared<APMPSMContext>();
    monitor()->logWithLevel(APMLogLevel::Debug, 23253, "On-device conversion measurement is ready to initiate");
    return;
  }
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  for (const char* counter : {"_psmcount", "_psmcountph"}) {
    if (db->containsUserAttributeWithName(counter, nullptr).value_or(Value(false)).boolValue()) {
      monitor()->logWithLevel(APMLogLevel::WarningSampled, 23254,
                              "On-device conversion measurement dependency is not currently linked. On-device "
                              "conversion measurement will fail to initiate.");
      return;
    }
  }
}

// --- gates -----------------------------------------------------------------------------------

bool APMOnDeviceConversion::shouldAllowODMFeature() {
  m_scheduler->checkOnWorkerQueue("shouldAllowODMFeature");
  // Denied consent or a missing configuration both refuse.
  if (APMConsentSettingsUtil::isAdStorageDenied()) return false;
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  return settings && settings->adsOnDeviceConversionFeatureEnabled();
}

bool APMOnDeviceConversion::ODM1ValueExists() {
  m_scheduler->checkOnWorkerQueue("ODM1ValueExists");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return false;
  if (db->ODMValueWithName("odm1_value", nullptr)) return true;
  // Either the odm1 record or the legacy "_psmvalue" attribute counts as an existing match.
  return db->containsUserAttributeWithName("_psmvalue", nullptr).value_or(Value(false)).boolValue();
}

bool APMOnDeviceConversion::shouldRetrievePSMResponse() {
  m_scheduler->checkOnWorkerQueue("shouldRetrievePSMResponse");
  const std::shared_ptr<APMMonitor>& log = monitor();
  auto refuse = [&log](int64_t code, const char* reason) {
    log->logWithLevel(APMLogLevel::ErrorSampled, code,
                      std::string("Failed to initiate on-device conversion measurement. ") + reason);
    return false;
  };
  if (!PSMClientClass()) return refuse(23233, "On-device conversion measurement dependency not linked in");
  if (APMConsentSettingsUtil::isAdStorageDenied()) return refuse(23298, "Ad storage consent is denied.");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (!settings || !settings->adsOnDeviceConversionFeatureEnabled()) {
    return refuse(23299, "Ads account not linked to Zoruvu Analytics.");
  }
  const int64_t firstOpenMilliseconds = m_persistedConfig->firstOpenTimestampMilliseconds();
  // Without a persisted first open, the engine's init time stands in. Worked example: a limit of 7
  // days allows 604800 s either side, because the difference is absolute.
  const double firstOpen = firstOpenMilliseconds != 0 ? firstOpenMilliseconds / 1000.0 : m_engine->initTimestamp();
  if (std::fabs(platform::Clock::current()->now() - firstOpen) > settings->maxSignInDelayInDays() * 86400.0) {
    return refuse(23261, "Attempted to initiate outside the first open window.");
  }
  const std::shared_ptr<APMPSMContext>& context = m_PSMContext;
  // The per-run limits apply only when a context exists. Without one, nothing is counted or
  // refused here.
  if (context && context->isPSMRequestInProgress) {
    return refuse(23235, "Request to query data set for on-device conversion measurement already in progress.");
  }
  if (context && context->PSMStartCount >= settings->maxPSMStartCount()) {
    return refuse(23236, "Exceeded limit per app run.");
  }
  if (ODM1ValueExists()) return refuse(23237, "Found existing match.");
  if (context && context->PSMRetryCount >= settings->maxPSMRetryCount()) {
    return refuse(23238, "Exceeded retry limit.");
  }
  return true;
}

bool APMOnDeviceConversion::shouldRetrievePSMResponseWithEmailAddress(const std::string& emailAddress) {
  m_scheduler->checkOnWorkerQueue("shouldRetrievePSMResponseWithEmailAddress");
  // Empty input is refused before the shared gates, with its own log.
  if (emailAddress.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23234,
                            "Failed to initiate on-device conversion measurement. Email address was empty.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

bool APMOnDeviceConversion::shouldRetrievePSMResponseWithPhoneNumber(const std::string& phoneNumber) {
  m_scheduler->checkOnWorkerQueue("shouldRetrievePSMResponseWithPhoneNumber");
  if (phoneNumber.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23239,
                            "Failed to initiate on-device conversion measurement. Phone number was empty.");
    return false;
  }
  // Phone numbers also need a client class whose instances take the plain phone initialiser.
  if (!instancesRespond(PSMClientClass(), Client::kInitWithPhoneNumber)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23262,
                            "Failed to initiate on-device conversion measurement. Linked on-device conversion "
                            "measurement dependency does not support phone numbers.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

bool APMOnDeviceConversion::shouldRetrievePSMResponseWithHashedIdentifier(const Bytes& hashedIdentifier) {
  m_scheduler->checkOnWorkerQueue("shouldRetrievePSMResponseWithHashedIdentifier");
  if (hashedIdentifier.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23264,
                            "Failed to initiate on-device conversion measurement. Hashed identifier was empty.");
    return false;
  }
  const std::optional<std::string> className = PSMClientClass();
  // It is enough that either hashed-prefix initialiser exists; this check does not distinguish
  // email from phone.
  if (!instancesRespond(className, Client::kInitWithHashedEmailAddressPrefix) &&
      !instancesRespond(className, Client::kInitWithHashedPhoneNumberPrefix)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23265,
                            "Failed to initiate on-device conversion measurement. Linked on-device conversion "
                            "measurement dependency does not support hashed identifiers.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

// --- clients ----------------------------------------------------------------------------------

std::shared_ptr<Client> APMOnDeviceConversion::PSMClientWithEmailAddress(const std::string& emailAddress) {
  m_scheduler->checkOnWorkerQueue("PSMClientWithEmailAddress");
  const std::optional<std::string> className = PSMClientClass();
  const std::string appID = m_engine->identity() ? m_engine->identity()->appID() : std::string();
  // The initialiser with a prefix is preferred, using the email prefix bit length from the
  // configuration. The app ID is empty when there is no identity. The result is null when the
  // class lacks the chosen initialiser.
  if (instancesRespond(className, Client::kInitWithEmailAddressPrefix)) {
    const auto prefix = static_cast<uint32_t>(m_engine->remoteConfigInstance()->hashPrefixBitLengthEmail());
    return makeWith<Client>(className, Client::kInitWithEmailAddressPrefix, {emailAddress, appID, prefix});
  }
  return makeWith<Client>(className, Client::kInitWithEmailAddress, {emailAddress, appID});
}

std::shared_ptr<Client> APMOnDeviceConversion::PSMClientWithPhoneNumber(const std::string& phoneNumber) {
  m_scheduler->checkOnWorkerQueue("PSMClientWithPhoneNumber");
  const std::optional<std::string> className = PSMClientClass();
  const std::string appID = m_engine->identity() ? m_engine->identity()->appID() : std::string();
  // The same choice as for email, using the phone prefix bit length.
  if (instancesRespond(className, Client::kInitWithPhoneNumberPrefix)) {
    const auto prefix = static_cast<uint32_t>(m_engine->remoteConfigInstance()->hashPrefixBitLengthPhone());
    return makeWith<Client>(className, Client::kInitWithPhoneNumberPrefix, {phoneNumber, appID, prefix});
  }
  return makeWith<Client>(className, Client::kInitWithPhoneNumber, {phoneNumber, appID});
}

std::shared_ptr<Client> APMOnDeviceConversion::PSMClientWithHashedEmailAddress(const Bytes& hashed) {
  m_scheduler->checkOnWorkerQueue("PSMClientWithHashedEmailAddress");
  const auto prefix = static_cast<uint32_t>(m_engine->remoteConfigInstance()->hashPrefixBitLengthEmail());
  const std::string appID = m_engine->identity() ? m_engine->identity()->appID() : std::string();
  // Hashed input has only the prefix initialiser; without it the result is null.
  return makeWith<Client>(PSMClientClass(), Client::kInitWithHashedEmailAddressPrefix, {hashed, appID, prefix});
}

std::shared_ptr<Client> APMOnDeviceConversion::PSMClientWithHashedPhoneNumber(const Bytes& hashed) {
  m_scheduler->checkOnWorkerQueue("PSMClientWithHashedPhoneNumber");
  const auto prefix = static_cast<uint32_t>(m_engine->remoteConfigInstance()->hashPrefixBitLengthPhone());
  const std::string appID = m_engine->identity() ? m_engine->identity()->appID() : std::string();
  return makeWith<Client>(PSMClientClass(), Client::kInitWithHashedPhoneNumberPrefix, {hashed, appID, prefix});
}

std::shared_ptr<Client> APMOnDeviceConversion::PSMClientWithCachedInputs() {
  m_scheduler->checkOnWorkerQueue("PSMClientWithCachedInputs");
  const Bytes input = bytesOf(m_persistedConfig->PSMHashedInputData().value_or(Value()));
  const int64_t type = m_persistedConfig->PSMInputType();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  uint32_t prefix = 0;
  // The prefix comes from the session-start settings for the cached type. Any other type gets a
  // prefix of 0.
  if (type == Client::kEmailAddress || type == Client::kHashedEmailAddress) {
    prefix = static_cast<uint32_t>(settings->PSMSessionStartHashPrefixBitLengthEmail());
  } else if (type == Client::kPhoneNumber || type == Client::kHashedPhoneNumber) {
    prefix = static_cast<uint32_t>(settings->PSMSessionStartHashPrefixBitLengthPhone());
  }
  const std::string appID = m_engine->identity() ? m_engine->identity()->appID() : std::string();
  return makeWith<Client>(PSMClientClass(), Client::kInitWithHashedInput, {input, type, appID, prefix});
}

void APMOnDeviceConversion::cachePSMInputsFromClient(const std::shared_ptr<Client>& client) {
  m_scheduler->checkOnWorkerQueue("cachePSMInputsFromClient");
  const bool hasInput = client && responds(*client, Client::kHashedInput);
  // A null client, or one without hashed input, clears the cached data and stores type 0.
  m_persistedConfig->setPSMHashedInputData(hasInput ? Value::data(client->hashedInput()) : Value());
  m_persistedConfig->setPSMInputType(client ? inputTypeOf(*client) : 0);
  // Resetting the current day lifts the daily group-ID cap for the new input.
  m_persistedConfig->setPSMCurrentDay(Value());
}

void APMOnDeviceConversion::clearCachedPSMInputs() {
  m_scheduler->checkOnWorkerQueue("clearCachedPSMInputs");
  m_persistedConfig->setPSMHashedInputData(Value());
  m_persistedConfig->setPSMInputType(0);
  m_persistedConfig->setPSMCurrentDay(Value());
}

// --- user data and session starts --------------------------------------------------------------

void APMOnDeviceConversion::initiateODM1ProtocolWithUserData(const Dictionary& userData) {
  m_scheduler->checkOnWorkerQueue("initiateODM1ProtocolWithUserData:");
  // The first form whose checks pass is queried; the others are neither used
  // nor cached.
  std::shared_ptr<Client> chosen;
  auto cacheOrClear = [this](const std::shared_ptr<Client>& client, bool hasInput) {
    if (hasInput) {
      cachePSMInputsFromClient(client);
    } else {
      clearCachedPSMInputs();
    }
  };
  // The forms are tried in this order: email, phone, hashed email, hashed phone. Each form that is
  // present caches its input, or clears the cache when the input is empty, so the cache ends up
  // holding the last form tried. Worked example: an empty email and a phone number clear the
  // cache, then cache and choose the phone client. A null client never counts as chosen, so the
  // next form is tried.
  if (const Value* email = userData.find("email_address")) {
    const std::string address = textOf(*email);
    std::shared_ptr<Client> client = PSMClientWithEmailAddress(address);
    cacheOrClear(client, !address.empty());
    if (shouldRetrievePSMResponseWithEmailAddress(address)) {
      chosen = client;
    } else if (ODM1ValueExists()) {
      // A refused email, or a refused hashed email, still starts the group-ID query when a match
      // is already stored.
      initiateODMGroupIDProtocol();
    }
  }
  if (!chosen) {
    if (const Value* phone = userData.find("phone_number")) {
      const std::string number = textOf(*phone);
      std::shared_ptr<Client> client = PSMClientWithPhoneNumber(number);
      cacheOrClear(client, !number.empty());
      if (shouldRetrievePSMResponseWithPhoneNumber(number)) chosen = client;
    }
  }
  if (!chosen) {
    if (const Value* hashedEmail = userData.find("hashed_email_address")) {
      const Bytes hashed = bytesOf(*hashedEmail);
      std::shared_ptr<Client> client = PSMClientWithHashedEmailAddress(hashed);
      cacheOrClear(client, !hashed.empty());
      if (shouldRetrievePSMResponseWithHashedIdentifier(hashed)) {
        chosen = client;
      } else if (ODM1ValueExists()) {
        initiateODMGroupIDProtocol();
      }
    }
  }
  if (!chosen) {
    if (const Value* hashedPhone = userData.find("hashed_phone_number")) {
      const Bytes hashed = bytesOf(*hashedPhone);
      std::shared_ptr<Client> client = PSMClientWithHashedPhoneNumber(hashed);
      cacheOrClear(client, !hashed.empty());
      if (shouldRetrievePSMResponseWithHashedIdentifier(hashed)) chosen = client;
    }
  }
  const std::shared_ptr<APMPSMContext> context = m_PSMContext;
  // Without a context nothing is queried, even when a client was chosen.
  if (!context || !chosen) return;
  context->PSMClient = chosen;
  monitor()->logWithLevel(APMLogLevel::Debug, 23225, "Initiated on-device conversion measurement");
  context->PSMRetryCount = 0;
  context->PSMStartCount += 1;
  // A zero timestamp marks a first-open query, which decides the URL parameters and where a match
  // is stored.
  context->sessionStartTimestamp = 0;
  retrievePSMResponse(context);
}

void APMOnDeviceConversion::initiateODMSessionStartProtocolWithTimestamp(double timestamp) {
  m_scheduler->checkOnWorkerQueue("initiateODMSessionStartProtocolWithTimestamp:");
  // This path uses the inputs cached by an earlier user-data call. It creates the context when it
  // is missing, and sets a positive timestamp so that the query and its answer count as a session
  // start.
  if (!shouldAllowODMFeature()) return;
  if (!instancesRespond(PSMClientClass(), Client::kInitWithHashedInput)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23283,
                            "Failed to initiate on-device conversion measurement for re-engagement campaign. Linked "
                            "on-device conversion measurement dependency does not support re-engagement campaigns.");
    return;
  }
  if (bytesOf(m_persistedConfig->PSMHashedInputData().value_or(Value())).empty() ||
      m_persistedConfig->PSMInputType() == 0) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 23284,
                            "Failed to initiate on-device conversion measurement for re-engagement campaign. Cached "
                            "first party data not found.");
    return;
  }
  if (!m_PSMContext) m_PSMContext = std::make_shared<APMPSMContext>();
  const std::shared_ptr<APMPSMContext> context = m_PSMContext;
  context->PSMClient = PSMClientWithCachedInputs();
  if (!context->PSMClient) return;
  monitor()->logWithLevel(APMLogLevel::Debug, 23285,
                          "Initiated on-device conversion measurement for re-engagement campaign");
  context->PSMRetryCount = 0;
  context->PSMStartCount += 1;
  context->sessionStartTimestamp = timestamp;
  retrievePSMResponse(context);
}

// --- the query ---------------------------------------------------------------------------------

std::optional<std::string> APMOnDeviceConversion::PSMRequestURL(const APMPSMContext& context) {
  m_scheduler->checkOnWorkerQueue("PSMRequestURL");
  const std::shared_ptr<Client>& client = context.PSMClient;
  // The base URL comes from the client for the current retry count. Parameters are appended as
  // "&key=value", and pairs with an empty key or value are skipped.
  if (!client || !responds(*client, Client::kPSMRequestURLWithRetryCount)) return std::nullopt;
  std::optional<std::string> base = client->PSMRequestURLWithRetryCount(context.PSMRetryCount);
  if (!base || base->empty()) return std::nullopt;
  std::string url = *base;
  auto append = [&url](const std::string& key, const std::string& value) {
    if (!key.empty() && !value.empty()) url += "&" + key + "=" + value;
  };
  const InputKind kind = inputKind(inputTypeOf(*client));
  std::shared_ptr<APMDatabase> db = m_engine->database();
  std::shared_ptr<APMUserAttribute> counter = db ? db->userAttributeWithName(kind.counter, nullptr) : nullptr;
  // Worked example: an email client whose counter is 3 appends "&psm_count=3". A missing counter
  // sends 0.
  append(kind.queryKey, std::to_string(counter && counter->value() ? counter->value()->int64Value() : 0));

  const bool sessionStart = context.sessionStartTimestamp > 0;
  const int64_t firstOpenMilliseconds = m_persistedConfig->firstOpenTimestampMilliseconds();
  if (firstOpenMilliseconds != 0 && !sessionStart) {
    const int64_t seconds =
        firstOpenMilliseconds >= 0 ? firstOpenMilliseconds / 1000 : (firstOpenMilliseconds - 999) / 1000;
    append("timestamp_first_open", std::to_string(nextMinute(seconds)));
  }
  const std::shared_ptr<APMMonitor>& log = monitor();
  if ((log->isDebugModeEnabled() || log->isVerboseLoggingEnabled()) && !APMAEU::isFAS() &&
      responds(*client, Client::kDebugKey) && platform::Application::shared()->hasLaunchArgument(kDebugArgument)) {
    append("debug_psm_key", client->debugKey().value_or(""));
  }
  if (sessionStart && db) {
    std::shared_ptr<APMUserAttribute> sessionID = db->userAttributeWithName("_sid", nullptr);
    // Session-start queries send the "_sid" value rounded up to the next minute. First-open
    // queries send timestamp_first_open instead.
    if (sessionID && sessionID->value()) append("tss", std::to_string(nextMinute(sessionID->value()->int64Value())));
  }
  return url;
}

void APMOnDeviceConversion::retrievePSMResponse(const std::shared_ptr<APMPSMContext>& context) {
  m_scheduler->checkOnWorkerQueue("retrievePSMResponse:");
  if (!context) return;
  const std::shared_ptr<Client> client = context->PSMClient;
  const Bytes payload =
      client && responds(*client, Client::kPayloadWithPSMRequest) ? client->payloadWithPSMRequest() : Bytes();
  // The steps run in this order: payload, URL, busy network. A busy network only marks the query
  // postponed, and sendPostponedPSMRequest sends it later.
  if (payload.empty()) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23293,
                            "Payload to query data set for on-device conversion measurement is invalid");
    return;
  }
  const std::optional<std::string> url = PSMRequestURL(*context);
  if (!url) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23227,
                            "URL to query data set for on-device conversion measurement is invalid");
    return;
  }
  if (!context->network) context->network = ZULNetwork::init();
  if (context->network->hasUploadInProgress()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23232,
                            "Network operation is pending. Request to query data set for on-device conversion "
                            "measurement postponed.");
    context->isPSMRequestPostponed = true;
    return;
  }
  // The counter name is captured now because a successful answer clears the context's client.
  const std::string counterName = inputKind(inputTypeOf(*client)).counter;
  // A pending retry is cancelled before sending, so it cannot fire a second query while this one
  // runs.
  if (context->PSMRetryAlarm) context->PSMRetryAlarm->cancel();
  context->isPSMRequestPostponed = false;
  context->isPSMRequestInProgress = true;
  m_peers->uploader.sendRequest(
      [&](ZULNetworkCompletionHandler answer) {
        m_network->setTimeoutInterval(m_engine->remoteConfigInstance()->networkTimeout());
        // Background sessions do not exist on this platform.
        context->network->postURL(*url, payload, platform::DispatchQueue(m_scheduler->workerQueue()), false,
                                  std::move(answer));
      },
      [this, context, counterName](std::optional<platform::HttpResponse> response, std::optional<Bytes> data,
                                   std::optional<platform::Error> error) {
        handlePSMAnswer(context, counterName, response, data, error);
      });
}

bool APMOnDeviceConversion::sendPostponedPSMRequest() {
  m_scheduler->checkOnWorkerQueue("sendPostponedPSMRequest");
  const std::shared_ptr<APMPSMContext> context = m_PSMContext;
  if (!context || !context->isPSMRequestPostponed) return false;
  // A conversion query that waited behind a request goes out now.
  context->isPSMRequestPostponed = false;
  retrievePSMResponse(context);
  return true;
}

void APMOnDeviceConversion::handlePSMAnswer(const std::shared_ptr<APMPSMContext>& context,
                                            const std::string& counterName,
                                            const std::optional<platform::HttpResponse>& response,
                                            const std::optional<Bytes>& data,
                                            const std::optional<platform::Error>& error) {
  m_scheduler->checkOnWorkerQueue("handlePSMAnswer");
  // Every answer, failed or not, increments the counter, but only when it belongs to the current
  // context. A missing response gives status 0, which counts as a failure.
  if (context == m_PSMContext) incrementPSMCountOnWorkerQueueWithName(counterName);
  const int status = response ? response->statusCode() : 0;
  // 200, 204 and 304 answer the query; only a 2xx answer has a body to read.
  if (error || (status != 200 && status != 204 && status != 304)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23228,
                            "Failed to query data set for on-device conversion measurement. Will retry later. Code, "
                            "error",
                            static_cast<long long>(status), error ? APMLogContext(*error) : APMLogContext());
    // On failure the client is kept, so the retry sends the same query, now with a higher retry
    // count.
    context->isPSMRequestInProgress = false;
    maybeSchedulePSMRetry(context);
    m_peers->uploader.updateSchedule();
    return;
  }
  const std::shared_ptr<Client> client = context->PSMClient;
  std::optional<std::string> value;
  // A 304 answer is not parsed and counts as no match.
  if (status != 304 && client && responds(*client, Client::kParsedPSMValueFromResponse)) {
    value = client->parsedPSMValueFromResponse(data.value_or(Bytes()));
  }
  if (value && !value->empty()) {
    monitor()->logWithLevel(APMLogLevel::Debug, 23229, "On-device conversion measurement found a match");
    handlePSMValueOnWorkerQueue(*value, context->sessionStartTimestamp > 0);
  } else {
    monitor()->logWithLevel(APMLogLevel::Debug, 23230,
                            "On-device conversion measurement did not find a match. Will try again given new user "
                            "data.");
  }
  context->isPSMRequestInProgress = false;
  // Clearing the client means that a new query needs new user data or a new session start.
  context->PSMClient = nullptr;
  m_peers->uploader.updateSchedule();
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (settings && settings->PSMGroupIDEnabled()) initiateODMGroupIDProtocol();
}

void APMOnDeviceConversion::maybeSchedulePSMRetry(const std::shared_ptr<APMPSMContext>& context) {
  m_scheduler->checkOnWorkerQueue("maybeSchedulePSMRetry");
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  // The delay uses the count before it is incremented: interval × 2^count, clamped so ldexp stays
  // finite. Worked example with an interval of 60 and a maximum of 3: the first failure waits 60
  // s, the second 120 s, and the third reaches the limit with no alarm.
  const double delay = settings->PSMRetryInterval() * std::ldexp(1.0, std::clamp(context->PSMRetryCount, 0, 62));
  context->PSMRetryCount += 1;
  if (context->PSMRetryCount >= settings->maxPSMRetryCount()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 23231,
                            "On-device conversion measurement failed to find a match. Reached retry limit.");
    return;
  }
  // A single alarm per context, created on the first retry and reused.
  if (!context->PSMRetryAlarm) {
    context->PSMRetryAlarm =
        APMAlarm::initWithDispatchQueue(m_scheduler->workerQueue(), APMPSMContext::kRetryAlarmName);
  }
  std::weak_ptr<const void> life = m_engine->lifetime();
  // The context is held weakly, so a renewed context lets its old retry lapse.
  std::weak_ptr<APMPSMContext> weakContext = context;
  context->PSMRetryAlarm->runAfterDelay(delay, [this, life, weakContext] {
    std::shared_ptr<const void> alive = life.lock();
    std::shared_ptr<APMPSMContext> retried = weakContext.lock();
    if (alive && retried) retrievePSMResponse(retried);
  });
}

// --- results -----------------------------------------------------------------------------------

void APMOnDeviceConversion::handlePSMValueOnWorkerQueue(const std::string& value, bool isSessionValue) {
  m_scheduler->checkOnWorkerQueue("handlePSMValueOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (value.empty() || !db) return;
  const double now = platform::Clock::current()->now();
  platform::Error error;
  // Session matches go only to the odm1 session record, and an unchanged value is skipped. They
  // set no user property and write no "_fx".
  if (isSessionValue) {
    std::optional<APMDatabase::Record> stored = db->ODMValueWithName("odm1_session_value", nullptr);
    if (stored && stored->get("value").stringValue() == value) return;
    if (!db->updateODMValue(value, "odm1_session_value", now, &error)) {
      monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23297, "Failed to update ODM session value. Error", error);
    }
    return;
  }
  // First-open matches always rewrite the odm1 record, then set "_psmvalue" and write "_fx" with
  // source "psm".
  if (!db->updateODMValue(value, "odm1_value", now, &error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23286, "Failed to update ODM value. Error", error);
  }
  m_peers->conversion.setInternalUserPropertyOnWorkerQueue("_psmvalue", APMValue::initWithString(Value(value)));
  m_peers->conversion.writeOnDeviceConversionEventOnWorkerQueue("psm");
}

void APMOnDeviceConversion::incrementPSMCountOnWorkerQueueWithName(const std::string& name) {
  m_scheduler->checkOnWorkerQueue("incrementPSMCountOnWorkerQueueWithName");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  std::shared_ptr<APMUserAttribute> counter = db->userAttributeWithName(name, nullptr);
  int64_t count = counter && counter->value() ? counter->value()->int64Value() : 0;
  // The count saturates at the int64 maximum instead of wrapping.
  if (count < std::numeric_limits<int64_t>::max()) ++count;
  m_peers->conversion.setInternalUserPropertyOnWorkerQueue(name, APMValue::initWithInt64(count));
}

// --- group ID ----------------------------------------------------------------------------------

void APMOnDeviceConversion::initiateODMGroupIDProtocol() {
  m_scheduler->checkOnWorkerQueue("initiateODMGroupIDProtocol");
  const std::string failed =
      "Failed to initiate on-device conversion measurement for retrieving aggregate first-party data. ";
  // The gates run in order: consent, configuration, group client initialiser, cached input, not a
  // phone type, daily cap.
  if (APMConsentSettingsUtil::isAdStorageDenied()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 23307, failed + "Ad storage consent is denied.");
    return;
  }
  std::shared_ptr<APMRemoteConfig> settings = m_engine->remoteConfigInstance();
  if (!settings || !settings->adsOnDeviceConversionFeatureEnabled()) {
    monitor()->logWithLevel(APMLogLevel::WarningSampled, 23308, failed + "Ads account not linked to Zoruvu Analytics.");
    return;
  }
  const std::optional<std::string> groupClass = PSMGroupClientClass();
  if (!instancesRespond(groupClass, ODCPrivateSetMembershipGroupClient::kInitWithHashedInput)) {
    monitor()->logWithLevel(
        APMLogLevel::ErrorSampled, 23309,
        failed + "Linked on-device conversion measurement dependency does not support this feature.");
    return;
  }
  const Bytes input = bytesOf(m_persistedConfig->PSMHashedInputData().value_or(Value()));
  const int64_t type = m_persistedConfig->PSMInputType();
  if (input.empty() || type == 0) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 23310, failed + "Cached first-party data not found.");
    return;
  }
  if (type == Client::kPhoneNumber || type == Client::kHashedPhoneNumber) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 23311, failed + "Phone numbers not supported.");
    return;
  }
  const double now = platform::Clock::current()->now();
  // The day index is counted from the persisted midnight offset. Worked example: now 176400 with
  // an offset of 3600 gives floor(172800 / 86400) = 2; a stored day of 2 refuses.
  const int64_t today = static_cast<int64_t>(std::floor((now - m_persistedConfig->midnightOffset()) / 86400));
  std::optional<Value> currentDay = m_persistedConfig->PSMCurrentDay();
  if (currentDay && currentDay->isNumber() && currentDay->longLongValue() == today) {
    monitor()->logWithLevel(APMLogLevel::WarningSampledSilent, 23312, failed + "Reached daily cap.");
    return;
  }
  // The day is cleared before the query and set only after an error-free answer. A failed query
  // therefore leaves the same day open for another attempt.
  m_persistedConfig->setPSMCurrentDay(Value());
  if (!m_groupContext) m_groupContext = std::make_shared<APMGroupContext>();
  const std::shared_ptr<APMGroupContext> group = m_groupContext;
  if (!group->network) group->network = ZULNetwork::init();
  const std::string appID = m_engine->identity() ? m_engine->identity()->appID() : std::string();
  group->ODCGroupClient = makeWith<ODCPrivateSetMembershipGroupClient>(
      groupClass, ODCPrivateSetMembershipGroupClient::kInitWithHashedInput,
      {input, type, appID, static_cast<uint32_t>(settings->PSMGroupIDHashPrefixBitLengthEmail())});
  std::shared_ptr<ODCPrivateSetMembershipGroupClient> client = group->ODCGroupClient;
  if (!client || !responds(*client, ODCPrivateSetMembershipGroupClient::kFetchGroupIDWithNetwork)) return;
  group->isPSMRequestInProgress = true;
  // The answer comes on any thread: it is handled on the worker queue.
  std::weak_ptr<const void> life = m_engine->lifetime();
  std::shared_ptr<APMScheduler> scheduler = m_scheduler;
  client->fetchGroupIDWithNetwork(group->network, [this, life, scheduler, group, today](
                                                      const std::optional<std::string>& groupID,
                                                      const std::optional<platform::Error>& error) {
    // The answer is moved to the worker queue. The strong capture of the group context keeps its
    // flag and client alive until then.
    scheduler->scheduleOnWorkerQueueBlockID("APMMeasurement:610", [this, life, group, today, groupID, error] {
      std::shared_ptr<const void> alive = life.lock();
      if (!alive) return;
      group->isPSMRequestInProgress = false;
      if (error) {
        monitor()->logWithLevel(APMLogLevel::ErrorSampled, 23313,
                                "Failed to query aggregate first-party data set for on-device conversion measurement. "
                                "Will retry later. Error",
                                *error);
        return;
      }
      // The day recorded is the one computed at request time, and it is recorded even when no
      // group matched.
      m_persistedConfig->setPSMCurrentDay(Value(static_cast<long long>(today)));
      group->ODCGroupClient = nullptr;
      if (groupID && !groupID->empty()) {
        monitor()->logWithLevel(APMLogLevel::Debug, 23315,
                                "On-device conversion measurement for aggregate first-party data found a match");
        handleODMGroupIDOnWorkerQueue(*groupID);
      } else {
        monitor()->logWithLevel(APMLogLevel::Debug, 23314,
                                "On-device conversion measurement for aggregate first-party data did not find a match");
      }
    });
  });
}

void APMOnDeviceConversion::handleODMGroupIDOnWorkerQueue(const std::string& groupID) {
  m_scheduler->checkOnWorkerQueue("handleODMGroupIDOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (groupID.empty() || !db) return;
  std::optional<APMDatabase::Record> stored = db->ODMValueWithName("odm1_group_id", nullptr);
  // An unchanged group ID is not written again.
  if (stored && stored->get("value").stringValue() == groupID) return;
  platform::Error error;
  if (!db->updateODMValue(groupID, "odm1_group_id", platform::Clock::current()->now(), &error)) {
    monitor()->logWithLevel(APMLogLevel::ErrorSampledSilent, 23300, "Failed to update ODM group ID. Error", error);
  }
}

// --- expiry ------------------------------------------------------------------------------------

bool APMOnDeviceConversion::isExpiredODMValueWithName(const std::string& name) {
  m_scheduler->checkOnWorkerQueue("isExpiredODMValueWithName");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  std::optional<APMDatabase::Record> stored = db ? db->ODMValueWithName(name, nullptr) : std::nullopt;
  // A missing record, or a missing database, counts as not expired.
  if (!stored) return false;
  // Age is absolute, and reaching the lifetime counts as expired. Worked example: a record set at
  // 1000 is expired at 7777000.
  return std::fabs(platform::Clock::current()->now() - stored->get("set_timestamp").doubleValue()) >= kODMValueLifetime;
}

void APMOnDeviceConversion::maybeDeleteExpiredPSMValueOnWorkerQueue() {
  m_scheduler->checkOnWorkerQueue("maybeDeleteExpiredPSMValueOnWorkerQueue");
  std::shared_ptr<APMDatabase> db = m_engine->database();
  if (!db) return;
  struct Stored {
    const char* name;
    int64_t code;
    const char* message;
  };
  for (const Stored& stored : {Stored{"odm1_value", 23289, "Failed to delete ODM value. Error"},
                               Stored{"odm1_session_value", 23296, "Failed to delete ODM session value. Error"},
                               Stored{"odm1_group_id", 23301, "Failed to delete ODM group ID. Error"}}) {
    // Each record is checked and deleted on its own, and a failed delete is only logged.
    if (!isExpiredODMValueWithName(stored.name)) continue;
    platform::Error error;
    if (!db->deleteODMValueWithName(stored.name, &error))
      monitor()->logWithLevel(APMLogLevel::WarningSampled, stored.code, stored.message, error);
  }
  std::shared_ptr<APMUserAttribute> match = db->userAttributeWithName("_psmvalue", nullptr);
  if (!match) return;
  // An expired legacy "_psmvalue" removes itself and every counter attribute.
  if (std::fabs(platform::Clock::current()->now() - match->lastSetTimestamp()) >= kODMValueLifetime) {
    for (const char* name : {"_psmvalue", "_psmcount", "_psmcountph", "_psmcounth", "_psmcounthph"}) {
      if (db->containsUserAttributeWithName(name, nullptr).value_or(Value(false)).boolValue()) {
        db->deleteUserAttributeWithName(name, nullptr);
      }
    }
    return;
  }
  // Otherwise a missing odm1 record is rebuilt from the attribute, keeping the attribute's set
  // time so that its expiry follows the original match.
  if (!db->ODMValueWithName("odm1_value", nullptr) && match->value()) {
    db->updateODMValue(match->value()->stringValue().value_or(""), "odm1_value", match->lastSetTimestamp(), nullptr);
  }
}
