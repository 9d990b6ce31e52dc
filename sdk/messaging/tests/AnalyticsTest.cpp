// Notification analytics: which payload markers become event parameters, the
// conversion user property, display notifications, and the absent connector.
#include <gtest/gtest.h>

#include "sdk/messaging/RIRMessagingAnalytics.h"
#include "sdk/messaging/tests/MessagingTestEnvironment.h"

namespace {

using platform::Dictionary;
using platform::Value;

// Fake analytics connector that turns each event and user-property call into one text line, so
// tests can compare the exact calls and their order. The other interface methods answer empty or
// do nothing.
struct RecordingConnector : ROZAdavurudoInterop {
  std::vector<std::string> lines;
  void logEventWithOrigin(const std::string& origin, const std::string& name,
                          const std::optional<Dictionary>& parameters) override {
    // A missing parameter dictionary is written as "nil", which keeps it apart from an empty one.
    lines.push_back("event " + origin + " " + name + " " +
                    (parameters ? Value(*parameters).description() : std::string("nil")));
  }
  void setUserPropertyWithOrigin(const std::string& origin, const std::string& name, const Value& value) override {
    lines.push_back("property " + origin + " " + name + " " + value.description());
  }
  // Not used by messaging.
  void getUserPropertiesWithCallback(std::function<void(Dictionary)> callback) override { callback({}); }
  platform::Array conditionalUserProperties(const std::string&, const std::string&) override { return {}; }
  int32_t maxUserProperties(const std::string&) override { return 0; }
  void setConditionalUserProperty(const Dictionary&) override {}
  void clearConditionalUserProperty(const std::string&, const std::string&, const std::string&,
                                    const Dictionary&) override {}
};

// Each test gets a fresh messaging environment and a fresh recording connector.
class MessagingAnalyticsTest : public ::testing::Test {
 protected:
  rcmtest::MessagingTestEnvironment env;
  std::shared_ptr<RecordingConnector> connector = std::make_shared<RecordingConnector>();
};

// Each case maps a payload to the parameters expected for event "_no", or to none when analytics
// is not enabled or the payload is empty.
TEST_F(MessagingAnalyticsTest, PayloadMarkersBecomeParameters) {
  const struct {
    const char* name;
    Dictionary payload;
    std::optional<Value> params;
  } cases[] = {
      {"composer only",
       {{"zoruvu.c.a.e", Value("1")}, {"zoruvu.c.a.c_id", Value("575315420755741863")}},
       Value(Dictionary{{"_nmid", Value("575315420755741863")}})},
      {"every marker",
       {{"zoruvu.c.a.e", Value("1")},
        {"zoruvu.c.a.c_id", Value("c")},
        {"zoruvu.c.a.c_l", Value("label c")},
        {"zoruvu.c.a.m_l", Value("label m")},
        {"from", Value("/topics/news")},
        {"zoruvu.c.a.ts", Value("1700000000")},
        {"zoruvu.c.a.udt", Value(1)}},
       Value(Dictionary{{"_nmid", Value("c")},
                        {"_nmn", Value("label c")},
                        {"label", Value("label m")},
                        {"_nt", Value("/topics/news")},
                        {"_nmt", Value(1700000000LL)},
                        {"_ndt", Value(1)}})},
      {"empty texts, plain sender, zero time",
       {{"zoruvu.c.a.e", Value("1")},
        {"zoruvu.c.a.c_id", Value("")},
        {"from", Value("12345")},
        {"zoruvu.c.a.ts", Value(0)}},
       Value(Dictionary())},
      {"enabled given as a number", {{"zoruvu.c.a.e", Value(1)}, {"zoruvu.c.a.c_id", Value("c")}}, std::nullopt},
      {"empty payload", {}, std::nullopt},
  };
  // The cases show that analytics is enabled only by the string "1" under "zoruvu.c.a.e", since
  // the number 1 gives no parameters. They also show that an empty composer ID, a sender such as
  // "12345" and a zero timestamp are all left out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Dictionary> params = RIRMessagingAnalytics::paramsForEvent("_no", c.payload);
    // Descriptions are compared so that a mismatch prints both dictionaries; "none" stands for an
    // absent result on either side.
    EXPECT_EQ(params ? Value(*params).description() : "none", c.params ? c.params->description() : "none");
  }
  // These two messages come from the last two cases: the numeric enable flag and the empty
  // payload.
  EXPECT_TRUE(env.env.logged("[I-RCM019001] Analytics logging is disabled. Do not log event."));
  EXPECT_TRUE(env.env.logged("[I-RCM019000] No data found in notification."));
}

TEST_F(MessagingAnalyticsTest, OpensLogConversionAndEventsThroughTheConnector) {
  // With "zoruvu.c.a.tc" set, an open also records the conversion. The composer ID becomes user
  // property _ln, and a _cmp campaign event is logged before the _no event.
  const Dictionary payload{{"zoruvu.c.a.e", Value("1")}, {"zoruvu.c.a.c_id", Value("c9")}, {"zoruvu.c.a.tc", Value(1)}};
  RIRMessagingAnalytics::logOpenNotification(payload, connector);
  RIRMessagingAnalytics::logForegroundNotification(payload, connector);
  // The foreground log adds only its _nf event, so the four lines must appear in exactly this
  // order.
  EXPECT_EQ(connector->lines,
            (std::vector<std::string>{
                "property rcm _ln c9",
                R"(event rcm _cmp {"source": "Ririvudu", "medium": "notification", "campaign": "c9"})",
                R"(event rcm _no {"_nmid": "c9"})",
                R"(event rcm _nf {"_nmid": "c9"})",
            }));

  // Conversion without a composer ID sets nothing; the open still logs, with
  // no parameters when analytics is off for the message.
  connector->lines.clear();
  // The tc value here is the string "1" and there is no composer ID. The property therefore fails
  // and is logged, and _no carries no parameters because analytics is not enabled.
  RIRMessagingAnalytics::logOpenNotification(Dictionary{{"zoruvu.c.a.tc", Value("1")}}, connector);
  EXPECT_EQ(connector->lines, std::vector<std::string>{"event rcm _no nil"});
  EXPECT_TRUE(env.env.logged("[I-RCM019004] RIRMessagingAnalytics: Failed to set user property: _ln value: (null)"));

  // An empty event name logs nothing; an absent connector is a no-op.
  connector->lines.clear();
  // An empty event name is rejected before the connector is called.
  RIRMessagingAnalytics::logEvent("", payload, connector);
  EXPECT_TRUE(connector->lines.empty());
  EXPECT_TRUE(env.env.logged("[I-RCM019006] Can't log analytics with empty event."));
  // Neither call may reach the recording connector: the first has no connector, and the test
  // expects logMessage to record nothing for this payload.
  RIRMessagingAnalytics::logOpenNotification(payload, nullptr);
  RIRMessagingAnalytics::logMessage(payload, connector);
  EXPECT_TRUE(connector->lines.empty());
}

TEST_F(MessagingAnalyticsTest, DisplayNotificationsHaveAnAlert) {
  const struct {
    Dictionary payload;
    bool display;
  } cases[] = {
      {{{"aps", Value(Dictionary{{"alert", Value("Hi")}})}}, true},
      {{{"aps", Value(Dictionary{{"alert", Value(Dictionary{{"title", Value("T")}})}})}}, true},
      {{{"aps", Value(Dictionary{{"alert", Value(Dictionary())}})}}, false},
      {{{"aps", Value(Dictionary{{"alert", Value(3)}})}}, false},
      {{{"aps", Value(Dictionary{{"badge", Value(1)}})}}, false},
      {{{"aps", Value("alert")}}, false},
      {{}, false},
  };
  // Only an "aps" dictionary whose "alert" is a string or a non-empty dictionary counts as a
  // display notification; the index is printed to identify a failing case.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(RIRMessagingAnalytics::isDisplayNotification(cases[i].payload), cases[i].display) << i;
  }
}

}  // namespace
