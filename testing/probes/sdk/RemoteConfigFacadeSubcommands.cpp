// sdk-probe subcommands over the facade of "ririvudu" of the default app
// (configured from the bundle's options file when it is not yet). Each one
// waits for its completion by pumping the main queue, then for the database
// queue:
//
//   rc-fetch SECONDS          "=> status=N error=none",
//                             "=> status=N error=DOMAIN:CODE description=TEXT",
//                             "=> status=N error=DOMAIN:8002 throttle_end=T"
//   rc-activate               "=> changed=YES|NO error=none|DOMAIN:CODE"
//   rc-fetch-activate         "=> status=N error=..." as rc-fetch
//   rc-get KEY                "=> source=N string=JSONSTRING"
//   rc-keys SOURCE            "=> " the sorted keys as a JSON array
//   rc-defaults JSON          setDefaults, waits for the queue: "=> ok"
//   rc-signals JSON           "=> ok" or "=> error DOMAIN:CODE TEXT"
//   rc-settings               "=> minimumFetchInterval=N fetchTimeout=N"
//   rc-listen COUNT TIMEOUT   a config-update listener until COUNT calls or
//                             TIMEOUT seconds (real time): each call as
//                             "=> update KEY,KEY,..." (sorted) or
//                             "=> error DOMAIN:CODE DESCRIPTION", then
//                             removed: "=> calls N"
//
// With SDK_PROBE_FAKE_CONNECTOR=N in the environment a fake analytics
// connector (maxUserProperties N for every origin) serves the analytics
// protocol of every app:
//
//   connector-user-properties JSON   its user properties: "=> ok"
//   abt-state                 after the facade's and the A/B queue: every
//                             recorded call in order ("=> set JSON",
//                             "=> clear NAME ORIGIN EVENT JSON",
//                             "=> log ORIGIN NAME JSON"), then
//                             "=> cups ORIGIN NAME=VALUE,..." per origin
//                             (oldest first) or "=> cups none"
//
// JSON arguments are inline or "@PATH".
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/MainQueue.h"
#include "platform/text/NumberText.h"
#include "sdk/core/RIRApp.h"
#include "sdk/remote-config/RCNConfigDBManager.h"
#include "sdk/remote-config/ZUVUduvedOrovar.h"
#include "sdk/remote-config/ab-testing/ABTConditionalUserPropertyController.h"
#include "testing/fakes/analytics/FakeAnalyticsConnector.h"
#include "testing/probes/sdk/ProbeCommand.h"
#include "testing/probes/sdk/ProbeJson.h"

namespace sdkprobe {

namespace {

using platform::Value;

// Holds the fake analytics connector; it is empty until installFakeConnectorIfAsked fills it. The
// shared pointer lives on the heap and is never deleted here, so it stays valid while other
// statics are being destroyed.
std::shared_ptr<testkit::FakeAnalyticsConnector>& fakeConnector() {
  static auto* const connector = new std::shared_ptr<testkit::FakeAnalyticsConnector>();
  return *connector;
}

// Configures the default app on first use so that remoteConfig() has an app to attach to; later
// calls reuse it.
std::shared_ptr<ZUVUduvedOrovar> defaultFacade() {
  if (!RIRApp::isDefaultAppConfigured()) RIRApp::configure();
  return ZUVUduvedOrovar::remoteConfig();
}

// An empty sync on the facade's serial queue returns only after every block queued there earlier
// has run. Draining the main queue next runs what those blocks posted to it. Waiting for the
// database queue last lets writes queued by either step finish before the caller prints.
void waitForQueues() {
  ZUVUduvedOrovar::sharedRemoteConfigSerialQueue().sync([] {});
  platform::MainQueue::drain();
  RCNConfigDBManager::sharedInstance()->waitForDatabaseOperationQueue();
}

// Pumps the main queue until `done` holds; false (with a line) after the probe's wait.
bool pumpUntil(const std::function<bool()>& done) {
  // runUntil is true once done holds within kProbeWaitSeconds; on timeout the error line is
  // printed here, so callers only return 1.
  if (platform::MainQueue::runUntil(done, kProbeWaitSeconds)) return true;
  result("error timed out");
  return false;
}

// A throttled error prints its throttle end time from userInfo instead of its description, for
// example "error=DOMAIN:8002 throttle_end=T". Every other error prints its domain, code and
// localized description.
std::string errorText(const std::optional<platform::Error>& error) {
  if (!error) return "error=none";
  std::string text = "error=" + error->domain + ":" + std::to_string(error->code);
  if (error->code == kZUVUduvedOrovarErrorThrottled) {
    return text +
           " throttle_end=" + timeText(error->userInfo[kZUVUduvedOrovarThrottledEndTimeInSecondsKey].doubleValue());
  }
  return text + " description=" + error->localizedDescription();
}

// Prints the parse problem itself, so on an empty result callers only return 2.
std::optional<Value> badJsonCheckedArgument(const std::string& argument) {
  std::string problem;
  std::optional<Value> value = parseJsonArgument(argument, problem);
  if (!value) result("error bad JSON: " + problem);
  return value;
}

// One completion's status and error; commands wrap it in an optional, where empty means the
// completion has not run yet.
struct Outcome {
  int64_t status = 0;
  std::optional<platform::Error> error;
};

int fetchCommand(const std::vector<std::string>& arguments) {
  // arguments[0] is read without a size check; the subcommand table declares one argument for
  // rc-fetch.
  std::optional<double> seconds = platform::NumberText::parseDouble(arguments[0]);
  if (!seconds) {
    result("usage: rc-fetch SECONDS");
    return 2;
  }
  std::shared_ptr<ZUVUduvedOrovar> facade = defaultFacade();
  // The state is shared with the completion, so it stays alive even if the command returns on
  // timeout before the completion runs.
  auto outcome = std::make_shared<std::optional<Outcome>>();
  facade->fetchWithExpirationDuration(*seconds, [outcome](int64_t status, std::optional<platform::Error> error) {
    *outcome = Outcome{status, error};
  });
  if (!pumpUntil([outcome] { return outcome->has_value(); })) return 1;
  // The queues are waited for after the completion so that its follow-up work has settled before
  // the line is printed.
  waitForQueues();
  result("status=" + std::to_string((*outcome)->status) + " " + errorText((*outcome)->error));
  return 0;
}

int activateCommand(const std::vector<std::string>&) {
  std::shared_ptr<ZUVUduvedOrovar> facade = defaultFacade();
  // A mutex guards the outcome because the completion writes it while the polling predicate reads
  // it.
  auto mutex = std::make_shared<std::mutex>();
  auto outcome = std::make_shared<std::optional<std::pair<bool, std::optional<platform::Error>>>>();
  facade->activateWithCompletion([mutex, outcome](bool changed, std::optional<platform::Error> error) {
    std::lock_guard<std::mutex> lock(*mutex);
    *outcome = std::make_pair(changed, error);
  });
  if (!pumpUntil([mutex, outcome] {
        std::lock_guard<std::mutex> lock(*mutex);
        return outcome->has_value();
      })) {
    return 1;
  }
  waitForQueues();
  // The result is read under the same lock the completion used to write it.
  std::lock_guard<std::mutex> lock(*mutex);
  const auto& [changed, error] = **outcome;
  result(std::string("changed=") + (changed ? "YES" : "NO") +
         " error=" + (error ? error->domain + ":" + std::to_string(error->code) : std::string("none")));
  return 0;
}

int fetchActivateCommand(const std::vector<std::string>&) {
  std::shared_ptr<ZUVUduvedOrovar> facade = defaultFacade();
  auto outcome = std::make_shared<std::optional<Outcome>>();
  // Follows rc-fetch, but the facade fetches and activates in one call, so no duration argument is
  // taken.
  facade->fetchAndActivateWithCompletionHandler([outcome](int64_t status, std::optional<platform::Error> error) {
    *outcome = Outcome{status, error};
  });
  if (!pumpUntil([outcome] { return outcome->has_value(); })) return 1;
  waitForQueues();
  result("status=" + std::to_string((*outcome)->status) + " " + errorText((*outcome)->error));
  return 0;
}

std::string jsonOf(const Value& value) { return compactJson(value); }

int listenCommand(const std::vector<std::string>& arguments) {
  std::optional<int64_t> count = platform::NumberText::parseInt64(arguments[0]);
  std::optional<double> timeout = platform::NumberText::parseDouble(arguments[1]);
  if (!count || !timeout) {
    result("usage: rc-listen COUNT TIMEOUT");
    return 2;
  }
  // Listener calls append lines under the mutex; the loop below prints them from this thread.
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  auto received = std::make_shared<Lines>();
  std::shared_ptr<RIRConfigUpdateListenerRegistration> registration = defaultFacade()->addOnConfigUpdateListener(
      [received](std::shared_ptr<ZUVUduvedOrovarUpdate> update, std::optional<platform::Error> error) {
        std::string line;
        if (error) {
          line = "error " + error->domain + ":" + std::to_string(error->code) + " " + error->localizedDescription();
        } else {
          line = "update";
          std::string keys;
          // Joins the keys in the order updatedKeys() gives them. An update with no keys prints
          // just "update".
          for (const std::string& key : update->updatedKeys()) keys += (keys.empty() ? "" : ",") + key;
          if (!keys.empty()) line += " " + keys;
        }
        std::lock_guard<std::mutex> lock(received->mutex);
        received->lines.push_back(line);
      });
  // Counts the lines printed so far; pending compares it with the lines received, which tells
  // runUntil when new lines are waiting.
  size_t printed = 0;
  auto pending = [received, &printed] {
    std::lock_guard<std::mutex> lock(received->mutex);
    return received->lines.size() > printed;
  };
  // The deadline uses the steady clock, so TIMEOUT is real elapsed time and is not affected by
  // clock changes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(*timeout);
  // With COUNT 0 the loop never runs and the listener is removed at once, printing "calls 0". Each
  // pass prints every waiting line, so N can pass COUNT when several calls arrived together.
  while (static_cast<int64_t>(printed) < *count) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    // Stops when the time is used up, or when runUntil saw no new line within the time left.
    if (left <= 0 || !platform::MainQueue::runUntil(pending, left)) break;
    std::lock_guard<std::mutex> lock(received->mutex);
    while (printed < received->lines.size()) result(received->lines[printed++]);
  }
  // Removal happens only if a registration was returned; the final count is printed either way.
  if (registration) registration->remove();
  result("calls " + std::to_string(printed));
  return 0;
}

// Without a connector only "cups none" is printed. Otherwise every recorded call is printed in
// recorded order, then one line per origin that has properties, skipping origins with none.
void printCalls() {
  std::shared_ptr<testkit::FakeAnalyticsConnector> connector = fakeConnector();
  if (!connector) {
    result("cups none");
    return;
  }
  for (const testkit::FakeAnalyticsConnector::Call& call : connector->calls()) {
    switch (call.kind) {
      case testkit::FakeAnalyticsConnector::Call::Kind::Set:
        result("set " + jsonOf(Value(call.parameters)));
        break;
      case testkit::FakeAnalyticsConnector::Call::Kind::Clear:
        result("clear " + call.name + " " + call.origin + " " + call.clearEventName + " " +
               jsonOf(Value(call.parameters)));
        break;
      case testkit::FakeAnalyticsConnector::Call::Kind::Log:
        result("log " + call.origin + " " + call.name + " " + jsonOf(Value(call.parameters)));
        break;
    }
  }
  bool any = false;
  for (const std::string& origin : connector->origins()) {
    std::string line;
    for (const Value& property : connector->properties(origin)) {
      line += (line.empty() ? "" : ",") + property["name"].stringValue() + "=" + property["value"].stringValue();
    }
    if (line.empty()) continue;
    any = true;
    result("cups " + origin + " " + line);
  }
  // Printed once when no origin had any property.
  if (!any) result("cups none");
}

}  // namespace

// An unset or empty variable installs nothing. A value that does not parse as a whole number falls
// back to 25 as the limit.
void installFakeConnectorIfAsked() {
  const char* limit = std::getenv("SDK_PROBE_FAKE_CONNECTOR");
  if (!limit || !*limit) return;
  std::optional<int64_t> parsed = platform::NumberText::parseInt64(limit);
  fakeConnector() = std::make_shared<testkit::FakeAnalyticsConnector>(static_cast<int32_t>(parsed.value_or(25)));
  // Registers the connector so the analytics protocol of every app resolves to it.
  testkit::FakeAnalyticsConnector::registerLibrary(fakeConnector());
}

std::vector<Subcommand> remoteConfigFacadeSubcommands() {
  // Each entry holds the name, the argument count, the usage text and the handler. The handlers
  // index arguments up to that count without checking the size.
  return {
      {"rc-fetch", 1, "rc-fetch SECONDS", fetchCommand},
      {"rc-activate", 0, "rc-activate", activateCommand},
      {"rc-listen", 2, "rc-listen COUNT TIMEOUT", listenCommand},
      {"rc-fetch-activate", 0, "rc-fetch-activate", fetchActivateCommand},
      {"rc-get", 1, "rc-get KEY",
       [](const std::vector<std::string>& arguments) {
         std::shared_ptr<ZUVUduvedOrovarValue> value = defaultFacade()->configValueForKey(arguments[0]);
         // The queues are waited for before printing; the source prints as its integer value, and
         // the string is JSON-encoded so empty or special text stays visible.
         waitForQueues();
         result("source=" + std::to_string(value->source()) + " string=" + jsonOf(Value(value->stringValue())));
         return 0;
       }},
      {"rc-keys", 1, "rc-keys SOURCE",
       [](const std::vector<std::string>& arguments) {
         // SOURCE is the numeric value of ZUVUduvedOrovarSource and is cast without a range check.
         std::optional<int64_t> source = platform::NumberText::parseInt64(arguments[0]);
         if (!source) {
           result("usage: rc-keys SOURCE");
           return 2;
         }
         std::vector<std::string> keys =
             defaultFacade()->allKeysFromSource(static_cast<ZUVUduvedOrovarSource>(*source));
         // Sorting makes the output independent of the order the facade returns.
         std::sort(keys.begin(), keys.end());
         platform::Array array;
         for (const std::string& key : keys) array.append(Value(key));
         result(jsonOf(Value(array)));
         return 0;
       }},
      {"rc-defaults", 1, "rc-defaults JSON",
       [](const std::vector<std::string>& arguments) {
         std::optional<Value> json = badJsonCheckedArgument(arguments[0]);
         if (!json) return 2;
         // Valid JSON that is not an object, such as [1], is rejected here with exit 2.
         std::optional<platform::Dictionary> defaults = json->asDictionary();
         if (!defaults) {
           result("error bad JSON: not an object");
           return 2;
         }
         defaultFacade()->setDefaults(*defaults);
         // Waits so the defaults are applied before "ok" is printed.
         waitForQueues();
         result("ok");
         return 0;
       }},
      {"rc-signals", 1, "rc-signals JSON",
       [](const std::vector<std::string>& arguments) {
         std::optional<Value> json = badJsonCheckedArgument(arguments[0]);
         if (!json) return 2;
         std::optional<platform::Dictionary> signals = json->asDictionary();
         if (!signals) {
           result("error bad JSON: not an object");
           return 2;
         }
         // The outer optional records whether the completion ran; the inner one is empty on
         // success.
         auto outcome = std::make_shared<std::optional<std::optional<platform::Error>>>();
         defaultFacade()->setCustomSignals(*signals,
                                           [outcome](std::optional<platform::Error> error) { *outcome = error; });
         if (!pumpUntil([outcome] { return outcome->has_value(); })) return 1;
         waitForQueues();
         const std::optional<platform::Error>& error = **outcome;
         if (!error) {
           result("ok");
           return 0;
         }
         result("error " + error->domain + ":" + std::to_string(error->code) + " " + error->localizedDescription());
         // A reported error exits with 1, unlike bad input, which exits with 2.
         return 1;
       }},
      {"rc-settings", 0, "rc-settings",
       [](const std::vector<std::string>&) {
         // Reads the current settings without waiting for any queue.
         ZUVUduvedOrovarSettings settings = defaultFacade()->configSettings();
         result("minimumFetchInterval=" + timeText(settings.minimumFetchInterval) +
                " fetchTimeout=" + timeText(settings.fetchTimeout));
         return 0;
       }},
      {"connector-user-properties", 1, "connector-user-properties JSON",
       [](const std::vector<std::string>& arguments) {
         std::optional<Value> json = badJsonCheckedArgument(arguments[0]);
         if (!json) return 2;
         // JSON is checked first, so bad JSON reports as such even without a connector. Valid JSON
         // then gets "no fake connector" or "not an object".
         if (!fakeConnector() || !json->asDictionary()) {
           result(fakeConnector() ? "error bad JSON: not an object" : "error no fake connector");
           return 2;
         }
         fakeConnector()->setUserProperties(*json->asDictionary());
         result("ok");
         return 0;
       }},
      {"abt-state", 0, "abt-state",
       [](const std::vector<std::string>&) {
         // The facade's queues are waited for only when an app already exists, so abt-state never
         // configures the app itself.
         if (RIRApp::isDefaultAppConfigured()) waitForQueues();
         if (fakeConnector()) {
           // An empty sync on the A/B controller's analytics queue lets its queued set, clear and
           // log calls reach the connector before they are printed.
           ABTConditionalUserPropertyController::sharedInstanceWithAnalytics(fakeConnector())
               ->analyticOperationQueue()
               .sync([] {});
         }
         printCalls();
         return 0;
       }},
  };
}

}  // namespace sdkprobe
