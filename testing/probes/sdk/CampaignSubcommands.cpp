// Campaign, TCF and experiment subcommands of the analytics session: the
// launch address, opened addresses and activities, the stored ad campaign
// info, the sZTM preview headers, the TCF values and their persisted copy, and
// the experiment manager's flag look-up.
#include <string>
#include <vector>

#include "measurement/base/APMEngineServices.h"
#include "measurement/base/APMPersistedConfig.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ROZAdavurudo.h"
#include "measurement/features/APMTCFClient.h"
#include "measurement/features/experiments/APMEManager.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/messages/APMPBSlots.h"
#include "platform/app/UserActivity.h"
#include "testing/probes/sdk/AnalyticsSession.h"
#include "testing/probes/sdk/ProbeCommand.h"
#include "testing/probes/sdk/ProbeJson.h"
#include "testing/probes/sdk/ProbeSupport.h"

namespace sdkprobe {

namespace {

using platform::Dictionary;
using platform::Value;

// Returns 0 while the session has not started, so the caller goes on; once it has started, it
// returns badArgument's status, which the caller hands back as the command's result.
int refuseAfterStart(const std::string& name) {
  if (!session().isStarted()) return 0;
  return badArgument(name + " must come before analytics-start");
}

// "campaign gclid=... gbraid=... gad_source=... ts=MS gad=KEY:VALUE,...", present fields only.
std::string campaignLine(const platform::Bytes& buffer) {
  // A null decode result means the stored bytes are not an ad campaign message, and the line is
  // then just "campaign undecodable".
  std::shared_ptr<APMPBAdCampaignInfo> info = APMPBAdCampaignInfo::initWithBuffer(buffer);
  if (!info) return "campaign undecodable";
  std::string line = "campaign";
  // The three text fields are printed in this order, each only when its field is present; a
  // present field whose string reads as empty prints as "name=" with nothing after it.
  const std::pair<const char*, int32_t> texts[] = {{"gclid", APMPBAdCampaignInfoSlot::kGclid},
                                                   {"gbraid", APMPBAdCampaignInfoSlot::kGbraid},
                                                   {"gad_source", APMPBAdCampaignInfoSlot::kGadSource}};
  for (const auto& [name, slot] : texts) {
    if (APMPBHasField(info.get(), slot))
      line += std::string(" ") + name + "=" + APMPBGetString(info.get(), slot).value_or("");
  }
  // The timestamp is printed as a plain integer and only when set, so a buffer with only gclid "x"
  // gives "campaign gclid=x".
  if (APMPBHasField(info.get(), APMPBAdCampaignInfoSlot::kTimestamp)) {
    line += " ts=" + std::to_string(APMPBGetInt64(info.get(), APMPBAdCampaignInfoSlot::kTimestamp));
  }
  std::string gad;
  // Each deep-link entry becomes KEY:VALUE, with a comma before every entry but the first; entries
  // ("a","1") and ("b","2") give "a:1,b:2".
  for (APMPBMessageView& entry : APMPBGetMessageViews(info.get(), APMPBAdCampaignInfoSlot::kDeepLinkGadParams)) {
    if (!gad.empty()) gad += ",";
    gad += APMPBGetString(&entry, APMPBDeepLinkGadParamsEntrySlot::kKey).value_or("") + ":" +
           APMPBGetString(&entry, APMPBDeepLinkGadParamsEntrySlot::kValue).value_or("");
  }
  // With no entries the gad part is left out, so a buffer with no fields set prints just
  // "campaign".
  if (!gad.empty()) line += " gad=" + gad;
  return line;
}

}  // namespace

std::vector<Subcommand> campaignSubcommands() {
  return {
      {"launch-url", 1, "launch-url URL",
       [](const std::vector<std::string>& arguments) {
         // The URL only reaches the engine through launch options, which this command sets only
         // before the session starts.
         if (int refused = refuseAfterStart("launch-url")) return refused;
         session().setLaunchOptions(Dictionary{{APMMeasurement::kLaunchOptionsURLKey, arguments[0]}});
         result("launch url " + arguments[0]);
         return 0;
       }},
      {"open-url", 1, "open-url URL",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         ROZAdavurudo::handleOpenURL(arguments[0]);
         return settled("opened");
       }},
      {"open-activity", 2, "open-activity URL REFERRER",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         // A referrer of "-" becomes an empty optional, so the activity carries no referrer at all
         // rather than the text "-".
         platform::UserActivity activity{platform::kUserActivityTypeBrowsingWeb, arguments[0],
                                         arguments[1] == "-" ? std::nullopt : std::optional(arguments[1])};
         ROZAdavurudo::handleUserActivity(activity);
         return settled("opened");
       }},
      {"campaign-info", 0, "campaign-info",
       [](const std::vector<std::string>&) {
         if (int refused = session().requireStarted()) return refused;
         // Settling first lets pending engine work finish writing the campaign info before it is
         // read; a failed settle returns 1 and prints nothing here.
         if (!session().settle()) return 1;
         std::optional<Value> buffer;
         // The persisted config is read through the engine inside onWorkerQueue, and the captured
         // buffer is read on this thread right after the call.
         session().onWorkerQueue(
             [&buffer](APMMeasurement& engine) { buffer = engine.persistedConfig()->adCampaignInfoBuffer(); });
         // Both a missing value and a value that is not data give "campaign none".
         const platform::Bytes* bytes = buffer ? buffer->asData() : nullptr;
         result(bytes != nullptr ? campaignLine(*bytes) : "campaign none");
         return 0;
       }},
      {"sztm-headers", 0, "sztm-headers",
       [](const std::vector<std::string>&) {
         // No session check is made, so this works both before and after analytics-start.
         std::optional<Dictionary> headers = APMEngineServices::SZTMPreviewHeaders();
         const Value* key = headers ? headers->find(APMMeasurement::kSZTMPreviewHeader) : nullptr;
         result(key != nullptr ? std::string("sztm ") + APMMeasurement::kSZTMPreviewHeader + "=" + key->stringValue()
                               : "sztm none");
         return 0;
       }},
      {"tcf-set", 1, "tcf-set JSON",
       [](const std::vector<std::string>& arguments) {
         // TCF values are written to the shared user defaults, and like launch-url this is refused
         // once the session has started.
         if (int refused = refuseAfterStart("tcf-set")) return refused;
         std::string error;
         std::optional<Value> json = parseJsonArgument(arguments[0], error);
         if (!json) return badArgument(error);
         // Only a JSON object is accepted; an array or a scalar at the top level is a bad
         // argument.
         const std::optional<Dictionary> values = json->asDictionary();
         if (!values) return badArgument("JSON must be an object");
         std::shared_ptr<APMUserDefaults> defaults = APMUserDefaults::sharedUserDefaults();
         // Keys are written as they are checked, so a bad value stops the loop with the keys
         // before it already stored.
         for (const auto& [key, value] : *values) {
           if (!value.isString() && !value.isNumber()) return badArgument(key + " must be a string or an integer");
           // Whole numbers are stored as integers, as a consent tool writes them.
           defaults->setObject(value.isNumber() ? Value(value.longLongValue()) : value, key);
         }
         // Reports how many keys were given; {"a":1,"b":"x"} gives "tcf set 2".
         result("tcf set " + std::to_string(values->size()));
         return 0;
       }},
      {"tcf-stored", 0, "tcf-stored",
       [](const std::vector<std::string>&) {
         // Settling is only needed once started, so that the engine has finished deriving the
         // stored string; before start the value is read as it is.
         if (session().isStarted() && !session().settle()) return 1;
         // The string is read from the suite named by APMTCFClient::kSuiteName, not from the
         // shared defaults that tcf-set writes to.
         std::optional<std::string> stored =
             APMUserDefaults(APMTCFClient::kSuiteName).stringForKey(APMTCFClient::kStringRepresentationKey);
         result(stored ? "tcf " + *stored : "tcf none");
         return 0;
       }},
      {"exp-flag", 2, "exp-flag SDK FLAG",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         if (!session().settle()) return 1;
         // The look-up takes the flag name first and the SDK second, the reverse of the command's
         // argument order.
         std::optional<Value> value = APMEManager::sharedInstance()->flagValueForFlagName(arguments[1], arguments[0]);
         if (!value) {
           result("nil");
         } else {
           // Strings and numbers print as their text, other values as compact JSON, and a missing
           // flag as "nil".
           result(value->isString() || value->isNumeric() ? value->stringValue() : compactJson(*value));
         }
         return 0;
       }},
  };
}

}  // namespace sdkprobe
