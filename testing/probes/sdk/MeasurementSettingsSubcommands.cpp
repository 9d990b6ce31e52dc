// Measurement settings, persisted configuration, identity and product
// look-up subcommands. The bundle is that of APP_RESOURCES, the folders those
// of HOME; JSON output is compact with keys sorted bytewise.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMIdentifiers.h"
#include "measurement/base/APMIdentity.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMPersistentDictionary.h"
#include "measurement/base/APMProductsRequest.h"
#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/APMZoruvuServiceFileUtil.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/storage/Json.h"
#include "platform/text/NumberText.h"
#include "testing/probes/sdk/ProbeCommand.h"
#include "testing/probes/sdk/ProbeJson.h"
#include "testing/probes/sdk/ProbeSupport.h"

namespace sdkprobe {

// On the first call in the process, this registers a finish hook that writes any pending changes
// of the shared config's persistent dictionary to disk. Every call returns the shared instance.
// Subcommands call it before reading config or identity so that the hook is always in place.
std::shared_ptr<APMPersistedConfig> sharedPersistedConfig() {
  static std::once_flag once;
  std::call_once(once, [] {
    atFinish([] {
      std::shared_ptr<APMPersistedConfig> config = APMPersistedConfig::sharedInstance();
      // The flush happens only when the user defaults are an APMPersistentDictionary; any other
      // store is left alone.
      auto dictionary = config ? std::dynamic_pointer_cast<APMPersistentDictionary>(config->userDefaults()) : nullptr;
      if (dictionary && dictionary->hasPendingPersistence()) dictionary->persistToDisk();
    });
  });
  return APMPersistedConfig::sharedInstance();
}

namespace {

// The settings installed by settings-config, else the seam's.
std::shared_ptr<APMRemoteConfig> settings() { return APMEngineServices::remoteConfig(); }

// Bools print through yesNo and integers as digits. Anything else is read as a double and
// formatted by timeText.
std::string settingText(const platform::Value& value) {
  if (value.isBool()) return yesNo(*value.asBool());
  if (value.isInteger()) return platform::NumberText::format(value.longLongValue());
  return timeText(value.doubleValue());
}

// Splits on commas and drops empty items. For example, "a,,b," gives a and b, and an empty text
// gives no items.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// Joins items with commas, for example "a,b". An empty range, or one holding only empty strings,
// gives "none".
template <class Range>
std::string joined(const Range& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text.empty() ? "none" : text;
}

}  // namespace

std::vector<Subcommand> measurementSettingsSubcommands() {
  // Every report of these subcommands is out before the probe exits.
  auto run = [](std::function<int(const std::vector<std::string>&)> body) {
    // The monitor is started before each body runs.
    return [body](const std::vector<std::string>& arguments) {
      startedMonitor();
      return body(arguments);
    };
  };
  std::vector<Subcommand> subcommands = {
      {"settings-config", 1, "settings-config SPEC",
       [](const std::vector<std::string>& arguments) {
         // Exits 2, with no result line, when the spec cannot be turned into a message.
         std::shared_ptr<NANOMessageBase> message = wireMessageFromSpec("MeasurementConfig", arguments[0]);
         if (!message) return 2;
         // The static cast relies on wireMessageFromSpec having built the MeasurementConfig
         // message named above.
         auto config = std::static_pointer_cast<APMPBMeasurementConfig>(message);
         std::optional<std::string> appID;
         // The app ID is taken from the service info plist only when its entry is a string;
         // otherwise it stays unset.
         if (std::optional<platform::Dictionary> options =
                 APMZoruvuServiceFileUtil::dictionaryFromZoruvuServiceInfoPlist()) {
           if (const std::string* id = (*options)["ZORUVU_APP_ID"].asString()) appID = *id;
         }
         std::shared_ptr<APMRemoteConfig> made =
             APMRemoteConfig::initWithAppID(appID, {}, config, sharedPersistedConfig(), nullptr);
         // The provider captures the config by value, which keeps it alive. Later settings() calls
         // in this process return this config.
         APMEngineServices::setRemoteConfigProvider([made] { return made; });
         result("settings version " + std::to_string(made->version()));
         return 0;
       }},
      {"setting", 1, "setting GETTER",
       [](const std::vector<std::string>& arguments) {
         // "version" is answered directly rather than through the getter look-up.
         if (arguments[0] == "version") {
           result(std::to_string(settings()->version()));
           return 0;
         }
         std::optional<platform::Value> value = settings()->settingValueForGetter(arguments[0]);
         // A getter with no value is reported as an unknown setting.
         if (!value) return badArgument("unknown setting " + arguments[0]);
         result(settingText(*value));
         return 0;
       }},
      {"event-config", 1, "event-config EVENT",
       [](const std::vector<std::string>& arguments) {
         std::shared_ptr<APMRemoteConfig> config = settings();
         const std::string& name = arguments[0];
         // All four answers for the event are printed on one line.
         result("blocklisted=" + yesNo(config->isEventBlocklisted(name)) +
                " conversion=" + yesNo(config->isEventCustomConversion(name)) +
                " has_rate=" + yesNo(config->eventHasSamplingRate(name)) +
                " rate=" + std::to_string(config->samplingRateForEvent(name)));
         return 0;
       }},
      {"consent", 0, "consent",
       [](const std::vector<std::string>&) {
         std::shared_ptr<APMRemoteConfig> config = settings();
         // Five lines are printed in a fixed order: defaults, delegations, services, regional,
         // dma.
         result("defaults " + compactJson(platform::Value(config->consentDefaults())));
         result("delegations " + compactJson(platform::Value(config->consentDelegations())));
         platform::Array services;
         for (const std::string& service : config->corePlatformServices()) services.append(service);
         result("services " + compactJson(platform::Value(services)));
         result("regional " + compactJson(platform::Value(config->regionalDefaults())));
         result("dma " + yesNo(config->isDMARegion()));
         return 0;
       }},
      {"data-controls", 0, "data-controls",
       [](const std::vector<std::string>&) {
         platform::Array controls;
         for (const std::string& control : settings()->dataControls()) controls.append(control);
         result(compactJson(platform::Value(controls)));
         return 0;
       }},
      {"config-url", 3, "config-url PLATFORM SDKVERSION RUNTIME",
       [](const std::vector<std::string>& arguments) {
         // Both numbers must be integers. PLATFORM is passed through as text, and "nil" is printed
         // when no URL is built.
         std::optional<int64_t> sdk = platform::NumberText::parseInt64(arguments[1]);
         std::optional<int64_t> runtime = platform::NumberText::parseInt64(arguments[2]);
         if (!sdk || !runtime) return badArgument("SDKVERSION and RUNTIME must be integers");
         result(settings()->remoteConfigURLWithPlatform(arguments[0], *sdk, *runtime).value_or("nil"));
         return 0;
       }},
      {"sztm", 0, "sztm",
       [](const std::vector<std::string>&) {
         std::shared_ptr<APMRemoteConfig> config = settings();
         // The headers are optional and print as "nil" when absent.
         std::optional<platform::Dictionary> headers = config->SZTMUploadHTTPHeaders();
         result("enabled=" + yesNo(config->SZTMUploadEnabled()) + " url=" + config->SZTMUploadURL().value_or("nil") +
                " headers=" + (headers ? compactJson(platform::Value(*headers)) : std::string("nil")));
         return 0;
       }},
      {"persisted-set", 2, "persisted-set KEY JSON",
       [](const std::vector<std::string>& arguments) {
         std::string error;
         std::optional<platform::Value> json = parseJsonArgument(arguments[1], error);
         std::shared_ptr<APMPersistedConfig> config = sharedPersistedConfig();
         // A parse failure and a missing config both give the same message.
         if (!json || !config) return badArgument("JSON must be a string, a number or an object");
         const std::string& key = arguments[0];
         // The order matters: the integer test comes before the number test. So 3 is stored as an
         // int64 and 3.5 as a double, while arrays, bools and null fall through to the error.
         if (const std::string* text = json->asString()) {
           config->setString(*text, key);
         } else if (json->isInteger()) {
           config->setInt64(json->longLongValue(), key);
         } else if (json->isNumber()) {
           config->setDouble(json->doubleValue(), key);
         } else if (std::optional<platform::Dictionary> object = json->asDictionary()) {
           config->setDictionary(*object, key);
         } else {
           return badArgument("JSON must be a string, a number or an object");
         }
         result("ok");
         return 0;
       }},
      {"persisted-get", 1, "persisted-get KEY",
       [](const std::vector<std::string>& arguments) {
         std::shared_ptr<APMPersistedConfig> config = sharedPersistedConfig();
         if (!config) return badArgument("no persisted configuration");
         // "midnight" is a reserved key that prints midnightOffset instead of a stored number.
         if (arguments[0] == "midnight") {
           result(compactJson(platform::Value(config->midnightOffset())));
           return 0;
         }
         // Prints "nil" when numberForKey returns no value for the key.
         std::optional<platform::Value> value = config->numberForKey(arguments[0]);
         result(value ? compactJson(*value) : "nil");
         return 0;
       }},
      {"persisted-writes", 0, "persisted-writes",
       [](const std::vector<std::string>&) {
         std::shared_ptr<APMPersistedConfig> config = sharedPersistedConfig();
         auto dictionary =
             config ? std::dynamic_pointer_cast<APMPersistentDictionary>(config->userDefaults()) : nullptr;
         // An empty synchronous block on the dictionary's serial queue waits for the writes
         // already queued, so the count printed below includes them.
         if (dictionary) dictionary->serialQueue().sync([] {});
         result("writes " + std::to_string(APMPersistentDictionary::writeCount()));
         return 0;
       }},
      {"identity", 0, "identity",
       [](const std::vector<std::string>&) {
         // Called only for its effects: it creates the shared config and registers the flush hook
         // before identity is used.
         sharedPersistedConfig();
         std::shared_ptr<APMIdentity> identity = APMIdentity::sharedInstance();
         if (!identity) return badArgument("no identity");
         // Waits for the identifiers to update so that the printed line reflects them.
         identity->updateIdentifiersAndWait();
         // Prints "none" for a version field that is absent.
         auto number = [](const std::optional<int32_t>& value) {
           return value ? std::to_string(*value) : std::string("none");
         };
         result("appInstanceID=" + identity->appInstanceID().value_or("nil") +
                " status=" + std::to_string(identity->appleConsentStatus()) + " appIDFromVOD=" +
                identity->appIDFromVOD().value_or("nil") + " appVersion=" + identity->appVersion().value_or("nil") +
                " major=" + number(identity->appVersionMajor()) + " minor=" + number(identity->appVersionMinor()) +
                " release=" + number(identity->appVersionRelease()) + " diversionKey=" + identity->diversionKey());
         return 0;
       }},
      {"version-fields", 1, "version-fields TEXT",
       [](const std::vector<std::string>& arguments) {
         platform::Array fields;
         // The numeric fields are printed as a compact JSON array of integers.
         for (int32_t field : APMIdentity::numericFieldsFromAppVersionNumeric(arguments[0])) fields.append(field);
         result(compactJson(platform::Value(fields)));
         return 0;
       }},
      {"session-token", 3, "session-token NUMBER EXPIRED USERID",
       [](const std::vector<std::string>& arguments) {
         std::optional<int64_t> number = platform::NumberText::parseInt64(arguments[0]);
         std::optional<bool> expired = flagArgument(arguments[1]);
         std::optional<bool> userID = flagArgument(arguments[2]);
         // All three arguments are validated before identity is touched.
         if (!number || !expired || !userID) return badArgument("NUMBER is an integer, EXPIRED and USERID 0 or 1");
         sharedPersistedConfig();
         std::shared_ptr<APMIdentity> identity = APMIdentity::sharedInstance();
         if (!identity) return badArgument("no identity");
         result(identity->sessionStitchingTokenWithSessionNumber(*number, *expired, *userID).value_or("nil"));
         return 0;
       }},
      {"ad-event-id", 0, "ad-event-id",
       [](const std::vector<std::string>&) {
         result(APMIdentifiers::sharedInstance()->adEventID());
         return 0;
       }},
      {"products", 1, "products ID,ID,...",
       [](const std::vector<std::string>& arguments) {
         // Duplicate IDs collapse when the list is passed as a std::set below.
         std::vector<std::string> identifiers = splitList(arguments[0]);
         // The completion runs on this serial queue, not on the waiting thread.
         platform::SerialQueue answers("sdk-probe.products");
         std::mutex mutex;
         std::condition_variable answered;
         std::optional<std::string> line;
         APMProductsRequest::requestProductsWithProductIdentifiers(
             std::set<std::string>(identifiers.begin(), identifiers.end()), platform::DispatchQueue(answers),
             [&](const std::optional<APMProductsRequest::Products>& products,
                 const std::optional<APMProductsRequest::InvalidIdentifiers>& invalid,
                 const std::optional<platform::Error>& error) {
               std::string text;
               // An error prints its domain, code and description. Otherwise the line lists the
               // found identifiers (the map keys) and the invalid ones.
               if (error) {
                 text =
                     "error " + error->domain + " " + std::to_string(error->code) + " " + error->localizedDescription();
               } else {
                 std::vector<std::string> found;
                 if (products) {
                   for (const auto& entry : *products) found.push_back(entry.first);
                 }
                 text = "products " + joined(found) + " invalid " +
                        joined(invalid.value_or(APMProductsRequest::InvalidIdentifiers()));
               }
               // The line is set under the mutex before notifying, so the waiter's predicate sees
               // it.
               std::lock_guard lock(mutex);
               line = text;
               answered.notify_all();
             });
         std::unique_lock lock(mutex);
         // Waits at most kProbeWaitSeconds. The predicate also covers an answer that arrived
         // before the wait began.
         if (!answered.wait_for(lock, std::chrono::duration<double>(kProbeWaitSeconds),
                                [&] { return line.has_value(); })) {
           result("error: no answer from the store");
           return 1;
         }
         result(*line);
         return 0;
       }},
  };
  // Each handler is wrapped so that the monitor starts before it runs.
  for (Subcommand& subcommand : subcommands) subcommand.run = run(subcommand.run);
  return subcommands;
}

}  // namespace sdkprobe
