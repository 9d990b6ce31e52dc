// Session and user-state subcommands within the analytics session:
// analytics-activate and analytics-resign (the application's life-cycle
// notifications, posted on the main thread), analytics-screen (a public
// "screen_view"), analytics-prop, analytics-user-id, analytics-session-timeout,
// analytics-session-id and analytics-reset. Each waits until the queues are
// idle.
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/ROZAdavurudo.h"
#include "platform/notifications/ApplicationNotifications.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/text/NumberText.h"
#include "testing/probes/sdk/AnalyticsSession.h"
#include "testing/probes/sdk/ProbeCommand.h"
#include "testing/probes/sdk/ProbeSupport.h"

namespace sdkprobe {

namespace {

// "-" stands for a value left out.
std::optional<std::string> given(const std::string& argument) {
  // Maps the placeholder "-" to an empty optional and passes any other text through unchanged, so
  // "analytics-screen - Home" leaves out screen_name but sets screen_class.
  return argument == "-" ? std::nullopt : std::optional<std::string>(argument);
}

int post(const char* notification, const std::string& line) {
  // requireStarted returns nonzero when the session is not ready; that code becomes the
  // subcommand's exit status, and nothing is posted.
  if (int refused = session().requireStarted()) return refused;
  platform::NotificationCenter::defaultCenter().post(notification);
  return settled(line);
}

// Asks the engine for its session ID through a completion callback, lets the session settle, then
// prints either "session_id N" or "error CODE DESCRIPTION".
int sessionID() {
  if (int refused = session().requireStarted()) return refused;
  struct Answer {
    std::mutex mutex;
    bool done = false;
    int64_t sessionID = 0;
    std::optional<platform::Error> error;
  };
  // The answer is held through a shared pointer with its own mutex because the completion may run
  // on another queue and could arrive after this function returns; the lambda's copy keeps it
  // alive.
  auto answer = std::make_shared<Answer>();
  ROZAdavurudo::sessionIDWithCompletion([answer](int64_t sessionID, std::optional<platform::Error> error) {
    std::lock_guard lock(answer->mutex);
    answer->done = true;
    answer->sessionID = sessionID;
    answer->error = std::move(error);
  });
  // A failed settle returns 1 without printing a line of its own here.
  if (!session().settle()) return 1;
  std::lock_guard lock(answer->mutex);
  // Settling without the completion having run is reported through badArgument rather than as an
  // engine error.
  if (!answer->done) return badArgument("no session ID answer");
  if (answer->error) {
    // An engine error is printed as a result line but still exits 0, so the caller tells the cases
    // apart by the printed text.
    result("error " + std::to_string(answer->error->code) + " " + answer->error->localizedDescription());
  } else {
    result("session_id " + std::to_string(answer->sessionID));
  }
  return 0;
}

}  // namespace

// Each entry gives the command name, its count of positional arguments, its usage line and the
// handler that receives those arguments.
std::vector<Subcommand> sessionSubcommands() {
  return {
      {"analytics-activate", 0, "analytics-activate",
       [](const std::vector<std::string>&) {
         return post(platform::kApplicationDidBecomeActiveNotification, "activated");
       }},
      {"analytics-resign", 0, "analytics-resign",
       [](const std::vector<std::string>&) {
         return post(platform::kApplicationWillResignActiveNotification, "resigned");
       }},
      {"analytics-screen", 2, "analytics-screen NAME CLASS",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         platform::Dictionary parameters;
         // Each of the two parameters is set only when its argument is not "-", so passing "- -"
         // logs screen_view with an empty parameter dictionary.
         if (std::optional<std::string> name = given(arguments[0])) parameters.set("screen_name", *name);
         if (std::optional<std::string> className = given(arguments[1])) parameters.set("screen_class", *className);
         ROZAdavurudo::logEventWithName("screen_view", parameters);
         return settled("logged screen_view");
       }},
      {"analytics-prop", 2, "analytics-prop NAME VALUE",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         // The call receives VALUE (arguments[1]) first and NAME (arguments[0]) second, the
         // reverse of the usage order.
         ROZAdavurudo::setUserPropertyString(arguments[1], arguments[0]);
         return settled("user property set " + arguments[0]);
       }},
      {"analytics-user-id", 1, "analytics-user-id ID",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         // "-" is passed as an empty optional rather than as the text "-".
         ROZAdavurudo::setUserID(given(arguments[0]));
         return settled("user id set");
       }},
      {"analytics-session-timeout", 1, "analytics-session-timeout SECONDS",
       [](const std::vector<std::string>& arguments) {
         if (int refused = session().requireStarted()) return refused;
         std::optional<double> seconds = platform::NumberText::parseDouble(arguments[0]);
         // Text that does not parse is refused, and so is a parsed infinity or NaN; zero and
         // negative numbers pass through unchanged, e.g. "1800" becomes 1800.0 seconds.
         if (!seconds || !std::isfinite(*seconds)) return badArgument("SECONDS must be a number");
         ROZAdavurudo::setSessionTimeoutInterval(*seconds);
         return settled("session timeout set");
       }},
      {"analytics-session-id", 0, "analytics-session-id", [](const std::vector<std::string>&) { return sessionID(); }},
      {"analytics-reset", 0, "analytics-reset",
       [](const std::vector<std::string>&) {
         if (int refused = session().requireStarted()) return refused;
         ROZAdavurudo::resetAnalyticsData();
         return settled("reset done");
       }},
  };
}

}  // namespace sdkprobe
