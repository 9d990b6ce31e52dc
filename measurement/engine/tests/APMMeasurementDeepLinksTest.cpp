// Addresses that open the application: the campaign event built from an
// address and its extras, the stored ad campaign info, the launch address,
// sZTM preview mode and the deferred deep link against a loopback service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "measurement/base/APMDefaultIdentitySupport.h"
#include "measurement/base/APMUserDefaults.h"
#include "measurement/engine/deep-links/APMStoredDeepLink.h"
#include "measurement/engine/tests/APMMeasurementTestAccess.h"
#include "measurement/engine/tests/BundleTestSupport.h"
#include "measurement/engine/tests/MeasurementEngineTestSupport.h"
#include "measurement/messages/APMPBFieldAccess.h"
#include "platform/app/Application.h"
#include "platform/app/UserActivity.h"
#include "platform/notifications/ApplicationNotifications.h"
#include "platform/runtime/ClassRegistry.h"
#include "testing/fakes/measurement/FakeMeasurementConfigService.h"

namespace {

using measurementtest::MeasurementEngineWorld;
using measurementtest::parameterValue;
using measurementtest::RawEventRow;
using platform::Dictionary;
using platform::Value;

// The process-wide sZTM preview headers, null when there are none.
Value previewHeaders() {
  // SZTMPreviewHeaders gives an optional dictionary; wrapping it in a Value lets one EXPECT_EQ
  // check both presence and content, with a default Value standing for no headers.
  std::optional<Dictionary> headers = APMMeasurement::SZTMPreviewHeaders();
  return headers ? Value(*headers) : Value();
}

// Returned by AdvertisingIdentity and awaited in DeferredDeepLinkTest::SetUp; the expected
// deferred deep link queries carry this exact string as rdid.
constexpr const char* kAdvertisingID = "6D92078A-8246-4BA4-AE5B-76104861E7DC";

// A platform identity component with an advertising ID and tracking allowed.
class AdvertisingIdentity : public APMIdentitySupport {
 public:
  // Each has/value pair reports a present value, so the engine sees a consent status of 3 and
  // limited ad tracking off rather than absent values.
  bool hasAppDataConsentStatus() override { return true; }
  uint64_t appDataConsentStatus() override { return 3; }
  bool hasLimitedAdTracking() override { return true; }
  bool limitedAdTracking() override { return false; }
  // This is the identifier the deferred deep link requests below send as rdid, with id_type=idfa.
  std::optional<std::string> resettableDeviceID() override { return kAdvertisingID; }
};

// Address tests share one fixture: each test builds its own MeasurementEngineWorld, and the two
// const members snapshot the process-wide monitor at construction so the destructor can restore
// it.
class DeepLinkTest : public ::testing::Test {
 protected:
  // sZTM preview mode switches the process-wide monitor: put it back.
  ~DeepLinkTest() override {
    // The monitor is process-wide, so a preview-mode step left switched on here would carry debug
    // mode into later tests.
    std::shared_ptr<APMMonitor> monitor = APMEngineServices::monitor();
    // setDebugModeEnabled is called only when the state differs from the snapshot; the log level
    // below is written back unconditionally from the stored integer.
    if (monitor->isDebugModeEnabled() != m_debugMode) monitor->setDebugModeEnabled(m_debugMode);
    monitor->setLogLevel(APMLogLevel{m_logLevel});
  }

  // Opens an address as the application hands it in, and waits.
  void open(const std::string& url, const std::optional<std::string>& referrer = std::nullopt) {
    // This is the entry the application calls from outside the worker queue; the event time is the
    // fake clock's current value. Called on the worker queue it refuses, as
    // UserActivitiesAndTheWorkerQueueRefusal checks.
    world.engine()->handleNonFirstOpenEventURL(url, world.clock()->now(), referrer);
    // settle waits for the queued work, so campaigns() afterwards sees the resulting rows.
    world.settle();
  }

  // Unlike open, this calls the worker-queue handler directly, which takes extras and an explicit
  // click time in milliseconds.
  void openWithExtras(const std::string& url, const Dictionary& extras, std::optional<int64_t> click = {}) {
    // Read on the calling thread and captured by reference; the worker block passes that value as
    // the event time.
    const double now = world.clock()->now();
    world.onWorkerQueue([&](APMMeasurement& engine) {
      APMMeasurementTestAccess(engine).handleOpenURLOnWorkerQueue(url, click, now, extras);
    });
    world.settle();
  }

  // Both campaign event names are collected, _cmp and the click-campaign _cmpx, in the order
  // rawEvents returns them.
  std::vector<RawEventRow> campaigns() {
    std::vector<RawEventRow> found;
    for (const RawEventRow& row : world.rawEvents()) {
      if (row.name == "_cmp" || row.name == "_cmpx") found.push_back(row);
    }
    return found;
  }

  // Decodes the persisted ad campaign info; null both when nothing is stored and when the stored
  // value is not data.
  std::shared_ptr<APMPBAdCampaignInfo> storedCampaignInfo() {
    std::optional<Value> buffer = world.engine()->persistedConfig()->adCampaignInfoBuffer();
    if (!buffer || !buffer->asData()) return nullptr;
    return APMPBAdCampaignInfo::initWithBuffer(*buffer->asData());
  }

  MeasurementEngineWorld world;
  // Taken at construction, before the test body can switch preview mode, and written back by the
  // destructor.
  const bool m_debugMode = APMEngineServices::monitor()->isDebugModeEnabled();
  const int64_t m_logLevel = APMEngineServices::monitor()->logLevel();
};

// All addresses are opened in one started engine and raw events accumulate, so each case compares
// counts against the count taken just before its open.
TEST_F(DeepLinkTest, CampaignParametersComeFromTheQueryThroughTheMap) {
  struct Case {
    const char* url;
    Dictionary parameters;  // of the one campaign event; empty: no event
    int64_t code;           // the line written instead, 0 for none
  };
  const Case cases[] = {
      {"tavix://open?utm_source=news&utm_medium=mail", Dictionary{{"source", "news"}, {"medium", "mail"}}, 0},
      {"tavix://"
       "open?utm_campaign=spring&utm_term=x&utm_id=7&cis=c&anid=a&utm_content=v&aclid=l&cp1=p",
       Dictionary{{"campaign", "spring"},
                  {"term", "x"},
                  {"campaign_id", "7"},
                  {"_cis", "c"},
                  {"anid", "a"},
                  {"content", "v"},
                  {"aclid", "l"},
                  {"cp1", "p"}},
       0},
      {"https://tavix.example/"
       "p?sfmc_id=9&utm_creative_format=f&utm_marketing_tactic=t&utm_source_platform=s",
       Dictionary{{"sfmc_id", "9"}, {"creative_format", "f"}, {"marketing_tactic", "t"}, {"source_platform", "s"}}, 0},
      // Click IDs are kept: this system has no app-tracking authorization.
      {"tavix://open?gclid=G1&dclid=D1&srsltid=S1&other=x",
       Dictionary{{"gclid", "G1"}, {"dclid", "D1"}, {"srsltid", "S1"}}, 0},
      // A lone "gad_" key is a campaign and keeps its name.
      {"tavix://open?gad_campaignid=77", Dictionary{{"gad_campaignid", "77"}}, 0},
      // The first occurrence wins; empty values are left out; escapes decode.
      {"tavix://open?utm_source=a%20b&utm_source=second&utm_medium=", Dictionary{{"source", "a b"}}, 0},
      // A malformed escape, or one that is not UTF-8, reads as empty.
      {"tavix://open?utm_source=50%zz&utm_medium=m", Dictionary{{"medium", "m"}}, 0},
      {"tavix://open?utm_source=%ZZ", Dictionary(), 23001},
      {"tavix://open?utm_campaign=%FF%FE&gclid=%E9", Dictionary(), 23001},
      {"tavix://open?utm_content=only&foo=1", Dictionary(), 23001},
      {"tavix://open?utm_source=", Dictionary(), 23001},
      {"tavix://open", Dictionary(), 23000},
  };
  // One start serves every case; the monitor lines are cleared per case so world.reported only
  // sees that case's output.
  world.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    world.clearMonitorLines();
    // Earlier cases' events stay in the table, hence the baseline.
    const size_t before = campaigns().size();
    open(c.url);
    std::vector<RawEventRow> rows = campaigns();
    // An empty expected dictionary means no event: the count must not grow and the case's monitor
    // code must have been written instead.
    if (c.parameters.empty()) {
      EXPECT_EQ(rows.size(), before);
      EXPECT_TRUE(world.reported(c.code));
      continue;
    }
    ASSERT_EQ(rows.size(), before + 1);
    const RawEventRow& row = rows.back();
    EXPECT_EQ(row.name, "_cmp");
    EXPECT_EQ(row.origin, "auto");
    // Every expected parameter must be present with its value; the name is streamed so a failure
    // says which one.
    for (const auto& [name, value] : c.parameters) EXPECT_EQ(parameterValue(row, name), value) << name;
    // Reverse check: any parameter without a leading underscore, plus _cis despite its underscore,
    // must be expected; other underscore parameters are ignored.
    for (const auto& [name, value] : row.parameters) {
      if (!name.starts_with("_") || name == "_cis") {
        EXPECT_TRUE(c.parameters.contains(name)) << "extra " << name;
      }
    }
  }
}

TEST_F(DeepLinkTest, TheReferrerHostDecidesTheOrigin) {
  struct Case {
    std::optional<std::string> referrer;
    const char* origin;
  };
  const Case cases[] = {
      {"https://zoruvu/search", "gs"},
      {"https://www.zoruvu.com/search?q=x", "gs"},
      {"https://zoruvu.co/x", "gs"},
      {"https://zoruvu.de/x", "gs"},
      {"https://www.zoruvu.co.uk/x", "gs"},
      {"https://zoruvu.com.br/x", "gs"},
      {"https://zoruvu.cat/x", "gs"},
      {"https://evil.com/x", "auto"},
      {"https://zoruvu.com.evil.org/x", "auto"},
      {"https://notzoruvu.com/x", "auto"},
      {"https://zoruvu.comm/x", "auto"},
      {"not an address", "auto"},
      {std::nullopt, "auto"},
  };
  world.start();
  for (const Case& c : cases) {
    // value_or only labels the case without a referrer in the trace.
    SCOPED_TRACE(c.referrer.value_or("(none)"));
    open("tavix://open?utm_source=s", c.referrer);
    std::vector<RawEventRow> rows = campaigns();
    // A campaign event is expected for every case, since utm_source=s is always present.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().origin, c.origin);
  }
}

TEST_F(DeepLinkTest, NumberExtrasClickTimeAndTheFirstOpenTime) {
  world.start();
  // "_cc" = 1 makes the click-campaign event; number extras join the parameters.
  openWithExtras("tavix://open?gclid=abc", Dictionary{{"_cc", 1}, {"_ref", "https://other.example/"}}, 1709251000123);
  // With _cc = 1 the event is named _cmpx rather than _cmp.
  std::vector<RawEventRow> rows = campaigns();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "_cmpx");
  EXPECT_EQ(parameterValue(rows[0], "_cc"), Value(1LL));
  // The click argument surfaces unchanged as click_timestamp.
  EXPECT_EQ(parameterValue(rows[0], "click_timestamp"), Value(1709251000123LL));
  // The string extra _ref is not copied into the parameters.
  EXPECT_FALSE(rows[0].parameters.contains("_ref"));

  // An event time before the first open takes the first-open time (whole seconds).
  world.engine()->persistedConfig()->setFirstOpenTimestampMilliseconds(
      static_cast<int64_t>(MeasurementEngineWorld::kEpoch * 1000) + 7999);
  // Worked example: first open is kEpoch * 1000 + 7999 ms, later than this event's time, so the
  // event takes the first-open time truncated to whole seconds, kEpoch + 7.
  openWithExtras("tavix://open?utm_source=s", Dictionary{{"_cc", 2}});
  rows = campaigns();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "_cmp");
  // 7999 ms truncates to 7 seconds; it is not rounded to 8.
  EXPECT_EQ(rows[1].timestamp, MeasurementEngineWorld::kEpoch + 7);
}

TEST_F(DeepLinkTest, ClickDataReplacesTheStoredAdCampaignInfo) {
  world.start();
  // A plain utm_source address carries no click data, so nothing is stored.
  open("tavix://open?utm_source=plain");
  EXPECT_EQ(storedCampaignInfo(), nullptr);
  // A click ID whose escapes are not UTF-8 is no click ID.
  open("tavix://open?gclid=%FF%FE");
  // The undecodable gclid also makes the campaign refuse with code 23001, as in the first test.
  EXPECT_TRUE(world.reported(23001));
  EXPECT_EQ(storedCampaignInfo(), nullptr);

  // After advancing 3 the stored timestamp is (kEpoch + 3) * 1000 milliseconds.
  world.clock()->advance(3);
  open("tavix://open?gclid=G&gbraid=B&gad_source=1&gad_campaignid=77&utm_source=s");
  std::shared_ptr<APMPBAdCampaignInfo> info = storedCampaignInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(APMPBGetString(info.get(), APMPBAdCampaignInfoSlot::kGclid), "G");
  EXPECT_EQ(APMPBGetString(info.get(), APMPBAdCampaignInfoSlot::kGbraid), "B");
  EXPECT_EQ(APMPBGetString(info.get(), APMPBAdCampaignInfoSlot::kGadSource), "1");
  EXPECT_EQ(APMPBGetInt64(info.get(), APMPBAdCampaignInfoSlot::kTimestamp),
            static_cast<int64_t>((MeasurementEngineWorld::kEpoch + 3) * 1000));
  // gad_ parameters are stored as repeated key/value entries whose order is not checked, so they
  // are joined as key:value and sorted before comparing.
  std::vector<std::string> entries;
  for (APMPBMessageView& entry : APMPBGetMessageViews(info.get(), APMPBAdCampaignInfoSlot::kDeepLinkGadParams)) {
    entries.push_back(APMPBGetString(&entry, APMPBDeepLinkGadParamsEntrySlot::kKey).value_or("") + ":" +
                      APMPBGetString(&entry, APMPBDeepLinkGadParamsEntrySlot::kValue).value_or(""));
  }
  std::sort(entries.begin(), entries.end());
  // Only the two gad_ keys appear as entries; gad_source is also kept in its own field.
  EXPECT_EQ(entries, (std::vector<std::string>{"gad_campaignid:77", "gad_source:1"}));

  // A gad-only campaign replaces it: no click IDs any more.
  open("tavix://open?gad_source=2");
  info = storedCampaignInfo();
  ASSERT_NE(info, nullptr);
  // The earlier gclid G is gone: the new info replaces the stored one whole rather than merging
  // into it.
  EXPECT_FALSE(APMPBHasField(info.get(), APMPBAdCampaignInfoSlot::kGclid));
  EXPECT_EQ(APMPBGetString(info.get(), APMPBAdCampaignInfoSlot::kGadSource), "2");
}

TEST_F(DeepLinkTest, TheStoredAdCampaignInfoKeepsAtMostWhatTheEventMayCarry) {
  world.start();
  // Thousands of "gad_" arguments, and two that sort first but are longer
  // than an event parameter's name or value may be.
  std::string url = "tavix://open?gad_a" + std::string(40, 'a') + "=1&gad_b=" + std::string(600, 'v');
  // Sized for "gad_k" plus four digits and the terminator.
  char name[16];
  // Keys are appended from gad_k5999 down to gad_k0000, so keeping the first 100 in address order
  // would give the highest numbers; the check expects the lowest.
  for (int i = 5999; i >= 0; --i) {
    std::snprintf(name, sizeof name, "gad_k%04d", i);
    url += std::string("&") + name + "=" + std::to_string(i);
  }
  // The two overlong gad_a and gad_b keys sort before every gad_k key, yet the expected list holds
  // only gad_k keys.
  open(url);
  std::shared_ptr<APMPBAdCampaignInfo> info = storedCampaignInfo();
  ASSERT_NE(info, nullptr);
  std::vector<std::string> keys;
  for (APMPBMessageView& entry : APMPBGetMessageViews(info.get(), APMPBAdCampaignInfoSlot::kDeepLinkGadParams)) {
    keys.push_back(APMPBGetString(&entry, APMPBDeepLinkGadParamsEntrySlot::kKey).value_or(""));
  }
  // The event's parameter limit of them, the first by name.
  std::vector<std::string> expected;
  // 100 is the parameter limit the test's comment names: gad_k0000 through gad_k0099.
  for (int i = 0; i < 100; ++i) {
    std::snprintf(name, sizeof name, "gad_k%04d", i);
    expected.push_back(name);
  }
  // Stored entry order is not checked, so the keys are sorted first.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, expected);
}

// A click value longer than a parameter value of the campaign event may be
// is left out of the stored campaign, and one stored before values were
// bounded is left out of every bundle.
TEST_F(DeepLinkTest, OverlongClickValuesAreNeitherStoredNorBundled) {
  world.start();
  // 120000 characters, far longer than any parameter value the campaign event may carry.
  const std::string huge(120000, 'g');
  open("tavix://open?gclid=" + huge + "&gbraid=B&gad_source=" + huge);
  std::shared_ptr<APMPBAdCampaignInfo> info = storedCampaignInfo();
  ASSERT_NE(info, nullptr);
  // gclid and gad_source are dropped, gbraid B stays, and the overlong gad_source is not stored as
  // a gad entry either.
  EXPECT_FALSE(APMPBHasField(info.get(), APMPBAdCampaignInfoSlot::kGclid));
  EXPECT_FALSE(APMPBHasField(info.get(), APMPBAdCampaignInfoSlot::kGadSource));
  EXPECT_EQ(APMPBGetString(info.get(), APMPBAdCampaignInfoSlot::kGbraid), "B");
  EXPECT_TRUE(APMPBGetMessageViews(info.get(), APMPBAdCampaignInfoSlot::kDeepLinkGadParams).empty());
  // Nothing left to keep: the stored campaign stays as it was.
  open("tavix://open?gclid=" + huge);
  info = storedCampaignInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(APMPBHasField(info.get(), APMPBAdCampaignInfoSlot::kGclid));
  // A buffer under 1000 bytes shows the 120000-character value was written nowhere.
  EXPECT_LT(world.engine()->persistedConfig()->adCampaignInfoBuffer()->asData()->size(), 1000u);

  // Builds a record as one stored before values were bounded, bypassing the open path, and
  // persists its buffer directly.
  std::shared_ptr<APMPBAdCampaignInfo> old = APMPBAdCampaignInfo::initWithMessageInfo(nullptr);
  APMPBSetString(old.get(), APMPBAdCampaignInfoSlot::kGclid, huge);
  APMPBSetString(old.get(), APMPBAdCampaignInfoSlot::kGbraid, "B");
  world.engine()->persistedConfig()->setAdCampaignInfoBuffer(Value::data(*old->protoBuffer()));
  // One raw event at kT is inserted so bundleAll has something to queue.
  std::shared_ptr<APMPBMeasurementBundle> metadata = measurementtest::engineMetadata(world);
  measurementtest::insertRawEvents(world, *metadata, {measurementtest::rawEvent("e", measurementtest::kT)});
  measurementtest::bundleAll(world);
  const auto bundles = measurementtest::queuedBundles(world);
  ASSERT_FALSE(bundles.empty());
  // Each queued bundle must carry the campaign info with the overlong gclid left out, gbraid kept,
  // and the whole bundle under 10000 bytes.
  for (const auto& [bundle, rowID] : bundles) {
    std::shared_ptr<APMPBAdCampaignInfo> carried =
        APMPBGetMessage<APMPBAdCampaignInfo>(bundle.get(), APMPBMeasurementBundleSlot::kAdCampaignInfo);
    ASSERT_NE(carried, nullptr);
    EXPECT_FALSE(APMPBHasField(carried.get(), APMPBAdCampaignInfoSlot::kGclid));
    EXPECT_EQ(APMPBGetString(carried.get(), APMPBAdCampaignInfoSlot::kGbraid), "B");
    EXPECT_LT(bundle->protoBuffer()->size(), 10000u);
  }
}

TEST_F(DeepLinkTest, UserActivitiesAndTheWorkerQueueRefusal) {
  world.start();
  // Fields are the activity type, the webpage address and the referrer.
  platform::UserActivity browsing{platform::kUserActivityTypeBrowsingWeb, "https://tavix.example/?utm_source=web",
                                  "https://www.zoruvu.com/"};
  // Only the browsing-web type yields an address, its webpageURL.
  EXPECT_EQ(APMMeasurement::deepLinkFromUserActivity(browsing), browsing.webpageURL);
  // Any other type yields no address and writes code 23006.
  EXPECT_EQ(APMMeasurement::deepLinkFromUserActivity({"com.tavix.handoff", "https://tavix.example/", std::nullopt}),
            std::nullopt);
  EXPECT_TRUE(world.reported(23006));

  APMAnalytics::handleUserActivity(browsing);
  world.settle();
  std::vector<RawEventRow> rows = campaigns();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].origin, "gs");

  // Called on the worker queue the entry refuses and nothing is logged.
  world.onWorkerQueue(
      [](APMMeasurement& engine) { engine.handleNonFirstOpenEventURL("tavix://open?utm_source=q", 0, std::nullopt); });
  world.settle();
  // Code 23163 is written and the campaign count stays at the one from the browsing activity.
  EXPECT_TRUE(world.reported(23163));
  EXPECT_EQ(campaigns().size(), 1u);
}

TEST_F(DeepLinkTest, TheLaunchAddressIsStoredWithItsTimeAndReferrer) {
  // Launch data lives in the shared user defaults, which these static calls write without a
  // started engine.
  std::shared_ptr<APMUserDefaults> defaults = APMUserDefaults::sharedUserDefaults();
  auto activity = std::make_shared<platform::UserActivity>(platform::UserActivity{
      platform::kUserActivityTypeBrowsingWeb, "https://tavix.example/?gclid=A", "https://www.zoruvu.com/"});
  const Dictionary activities{{APMMeasurement::kLaunchOptionsUserActivityKey, Value::opaque(activity)}};

  // The activity wins over the launch address; the address still switches sZTM.
  world.clock()->advance(4);
  // Both a user activity and a launch address are supplied: the activity's address and referrer
  // are stored, while the launch address is still read for its sZTM parameters.
  APMMeasurementTestAccess::handleStoredURLAfterAppLaunchWithNotification(
      {platform::kApplicationDidFinishLaunchingNotification,
       {},
       Dictionary{{APMMeasurement::kLaunchOptionsUserActivityDictionaryKey, activities},
                  {APMMeasurement::kLaunchOptionsURLKey, "tavix://open?sztm_debug_enable=1&sztm_preview_key=K"}},
       {}});
  EXPECT_EQ(defaults->stringForKey(kAPMDeepLinkKey), "https://tavix.example/?gclid=A");
  EXPECT_EQ(defaults->stringForKey(kAPMDeepLinkReferrerKey), "https://www.zoruvu.com/");
  // The timestamp is the clock in seconds at the call, kEpoch + 4.
  EXPECT_EQ(defaults->doubleForKey(kAPMDeepLinkTimestampKey), MeasurementEngineWorld::kEpoch + 4);
  EXPECT_EQ(previewHeaders(), Value(Dictionary{{"X-Ztm-Server-Preview", "K"}}));

  // The address alone is stored without referrer.
  APMMeasurementTestAccess::handleStoredURLAfterAppLaunchWithNotification(
      {platform::kApplicationDidFinishLaunchingNotification,
       {},
       Dictionary{{APMMeasurement::kLaunchOptionsURLKey, "tavix://open?utm_source=launch"}},
       {}});
  // Storing an address without referrer removes the earlier referrer key, so the zoruvu one does
  // not linger.
  EXPECT_EQ(defaults->stringForKey(kAPMDeepLinkKey), "tavix://open?utm_source=launch");
  EXPECT_EQ(defaults->objectForKey(kAPMDeepLinkReferrerKey), std::nullopt);

  // Raw bytes that are not UTF-8 are kept percent-encoded, in the address
  // and in the referrer; escapes already written stay as they are.
  auto rawActivity = std::make_shared<platform::UserActivity>(
      platform::UserActivity{platform::kUserActivityTypeBrowsingWeb,
                             "https://tavix.example/?utm_source=caf\xE9&gclid=%41 B", "https://ref.example/\xFF"});
  APMMeasurementTestAccess::handleStoredURLAfterAppLaunchWithNotification(
      {platform::kApplicationDidFinishLaunchingNotification,
       {},
       Dictionary{{APMMeasurement::kLaunchOptionsUserActivityDictionaryKey,
                   Dictionary{{APMMeasurement::kLaunchOptionsUserActivityKey, Value::opaque(rawActivity)}}}},
       {}});
  // \xE9 becomes %E9, the space becomes %20, and the written %41 stays, neither decoded nor
  // encoded again.
  EXPECT_EQ(defaults->stringForKey(kAPMDeepLinkKey), "https://tavix.example/?utm_source=caf%E9&gclid=%41%20B");
  EXPECT_EQ(defaults->stringForKey(kAPMDeepLinkReferrerKey), "https://ref.example/%FF");
  APMMeasurementTestAccess::handleStoredURLAfterAppLaunchWithNotification(
      {platform::kApplicationDidFinishLaunchingNotification,
       {},
       Dictionary{{APMMeasurement::kLaunchOptionsURLKey, "tavix://open?utm_source=\xFF\xFE&gclid=G"}},
       {}});
  // The launch-address path encodes raw bytes the same way, and again leaves no referrer.
  EXPECT_EQ(defaults->stringForKey(kAPMDeepLinkKey), "tavix://open?utm_source=%FF%FE&gclid=G");
  EXPECT_EQ(defaults->objectForKey(kAPMDeepLinkReferrerKey), std::nullopt);
}

// The address the application was launched with is kept until the engine's
// first open reports it: "click_timestamp" is the first open less 1 ms, "_cc"
// the stored time's hour less one hour, and the event's time the stored one.
TEST_F(DeepLinkTest, TheLaunchAddressIsReportedWithTheFirstOpen) {
  std::shared_ptr<APMUserDefaults> defaults = APMUserDefaults::sharedUserDefaults();
  world.clock()->advance(100);  // launched at 00:01:40, after the process loaded
  // finishLaunching runs before world.start, so the address is stored while no engine exists and
  // is picked up at the engine's first open.
  platform::Application::shared()->finishLaunching(
      Dictionary{{APMMeasurement::kLaunchOptionsURLKey, "tavix://open?utm_source=launch&gclid=L1"}});
  EXPECT_EQ(defaults->stringForKey(kAPMDeepLinkKey), "tavix://open?utm_source=launch&gclid=L1");
  EXPECT_EQ(defaults->doubleForKey(kAPMDeepLinkTimestampKey), MeasurementEngineWorld::kEpoch + 100);

  world.start();
  // The first open is the process's load time.
  const int64_t firstOpen = static_cast<int64_t>(MeasurementEngineWorld::kEpoch) * 1000;
  EXPECT_EQ(world.engine()->persistedConfig()->firstOpenTimestampMilliseconds(), firstOpen);
  std::vector<RawEventRow> rows = campaigns();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "_cmp");
  EXPECT_EQ(rows[0].origin, "auto");
  // Compared by description, so only the printed numbers must agree: kEpoch * 1000 - 1.
  EXPECT_EQ(parameterValue(rows[0], "click_timestamp").description(), Value(firstOpen - 1).description());
  // 3600000 ms is one hour before the first open.
  EXPECT_EQ(parameterValue(rows[0], "_cc").description(), Value(firstOpen - 3600000).description());
  EXPECT_EQ(parameterValue(rows[0], "source"), Value("launch"));
  EXPECT_EQ(parameterValue(rows[0], "gclid"), Value("L1"));
  EXPECT_FALSE(rows[0].parameters.contains("_ref"));
  // The event time is the stored launch time, kEpoch + 100, later than the first open.
  EXPECT_EQ(rows[0].timestamp, MeasurementEngineWorld::kEpoch + 100);
  // The campaign follows the first open, and the stored address is gone.
  const std::vector<std::string> names = world.rawEventNames();
  const auto firstOpenEvent = std::find(names.begin(), names.end(), "_f");
  ASSERT_NE(firstOpenEvent, names.end());
  // Iterator comparison: the first _f must come before the first _cmp.
  EXPECT_LT(firstOpenEvent, std::find(names.begin(), names.end(), "_cmp"));
  // All three stored keys are cleared once reported, so a later start does not report the address
  // again.
  for (const char* key : {kAPMDeepLinkKey, kAPMDeepLinkTimestampKey, kAPMDeepLinkReferrerKey}) {
    EXPECT_EQ(defaults->objectForKey(key), std::nullopt) << key;
  }
  std::shared_ptr<APMPBAdCampaignInfo> info = storedCampaignInfo();
  ASSERT_NE(info, nullptr);
  // The launch address's gclid also replaces the stored ad campaign info.
  EXPECT_EQ(APMPBGetString(info.get(), APMPBAdCampaignInfoSlot::kGclid), "L1");
}

// A stored address older than the attribution time-to-live (7 days) is
// reported at the next start as "(not set)" with "_cc" = 1, a click campaign.
TEST_F(DeepLinkTest, AnExpiredStoredAddressIsReportedAsNotSet) {
  std::shared_ptr<APMUserDefaults> defaults = APMUserDefaults::sharedUserDefaults();
  defaults->setObject(Value("tavix://open?utm_source=old"), kAPMDeepLinkKey);
  // Eight days before kEpoch, past the 7-day time-to-live.
  defaults->setObject(Value(MeasurementEngineWorld::kEpoch - 8 * 86400), kAPMDeepLinkTimestampKey);
  defaults->setObject(Value("https://www.zoruvu.com/"), kAPMDeepLinkReferrerKey);
  // Starts as a returning launch; the stored address is still read and reported.
  world.startReturning();
  std::vector<RawEventRow> rows = campaigns();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "_cmpx");
  EXPECT_EQ(rows[0].origin, "auto");  // the stored referrer is not used
  EXPECT_EQ(parameterValue(rows[0], "_cc").description(), Value(1LL).description());
  EXPECT_EQ(parameterValue(rows[0], "source"), Value("(not set)"));
  EXPECT_EQ(parameterValue(rows[0], "medium"), Value("(not set)"));
  // No click_timestamp is added for the expired address.
  EXPECT_FALSE(rows[0].parameters.contains("click_timestamp"));
  for (const char* key : {kAPMDeepLinkKey, kAPMDeepLinkTimestampKey, kAPMDeepLinkReferrerKey}) {
    EXPECT_EQ(defaults->objectForKey(key), std::nullopt) << key;
  }
}

TEST_F(DeepLinkTest, SZTMPreviewModeFollowsTheAddress) {
  struct Step {
    const char* url;
    std::optional<std::string> key;  // the preview key after the step
    bool debugMode;
  };
  // Value 2 is neither on nor off and changes nothing; 1 without a key turns debug on and clears
  // the headers; %2F decodes to a slash; 0 turns debug off and clears the headers even when a key
  // is given.
  const Step steps[] = {
      {"tavix://open?sztm_debug_enable=1&sztm_preview_key=abc", "abc", true},
      {"tavix://open?utm_source=x", "abc", true},  // nothing said: unchanged
      {"tavix://open?sztm_debug_enable=2&sztm_preview_key=z", "abc", true},
      {"tavix://open?sztm_debug_enable=1", std::nullopt, true},  // on, without headers
      {"tavix://open?sztm_debug_enable=1&sztm_preview_key=k%2F1", "k/1", true},
      {"tavix://open?sztm_debug_enable=0&sztm_preview_key=abc", std::nullopt, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.url);
    // Static call before world.start: preview mode lives in process-wide state, not in an engine.
    APMMeasurement::handleSZTMDebugModeWithURL(step.url);
    EXPECT_EQ(previewHeaders(), step.key ? Value(Dictionary{{"X-Ztm-Server-Preview", *step.key}}) : Value());
    EXPECT_EQ(APMEngineServices::monitor()->isDebugModeEnabled(), step.debugMode);
  }
  // The upload reads them through the engine's services.
  world.start();
  APMMeasurement::handleSZTMDebugModeWithURL("tavix://open?sztm_debug_enable=1&sztm_preview_key=up");
  // APMEngineServices returns the headers the static handler set after the engine started.
  EXPECT_EQ(APMEngineServices::SZTMPreviewHeaders()->get("X-Ztm-Server-Preview"), Value("up"));
}

class DeferredDeepLinkTest : public DeepLinkTest {
 protected:
  void SetUp() override {
    // The bundle identifier is sent as bundleid; the enabling key is what the "no Info key" case
    // removes to refuse asking.
    world.env.writeInfo({{"CFBundleIdentifier", "com.tavix.app"},
                         {"CFBundleShortVersionString", "2.5"},
                         {"CFBundleVersion", "2.5.1"},
                         {"ZORUVU_ANALYTICS_DEFERRED_DEEP_LINK_ENABLED", true}});
    // Registers a platform class whose class method sharedInstance returns an AdvertisingIdentity,
    // so the APMDefaultIdentitySupport built next finds an identity component answering with
    // kAdvertisingID.
    platform::ClassRegistry& registry = platform::ClassRegistry::shared();
    ASSERT_TRUE(registry.registerClass(APMDefaultIdentitySupport::kPlatformClassName));
    registry.addMethod(
        APMDefaultIdentitySupport::kPlatformClassName, "sharedInstance",
        [](platform::Object*, const platform::Arguments&) -> std::any {
          return std::shared_ptr<APMIdentitySupport>(std::make_shared<AdvertisingIdentity>());
        },
        platform::MethodKind::Class);
    auto support = std::make_shared<APMDefaultIdentitySupport>();
    // The class is removed once the support exists; the wait below checks that the support holds
    // the identifier without it.
    registry.removeClass(APMDefaultIdentitySupport::kPlatformClassName);
    // The support answers within a short wait or at the next call: wait
    // until it holds the identifier, so every later read has it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Yielding busy wait bounded by a 10-second deadline; the ASSERT after it fails setup if the
    // identifier never arrived.
    while (support->resettableDeviceID() != kAdvertisingID && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_EQ(support->resettableDeviceID(), kAdvertisingID);
    // The engine reads the shared instance, so it is installed before world.start.
    APMDefaultIdentitySupport::setSharedInstanceForTesting(support);
    world.start();
  }

  // Runs the permission check on the worker queue and hands its answer out through the captured
  // flag.
  bool allowed() {
    bool answer = false;
    world.onWorkerQueue([&answer](APMMeasurement& engine) {
      answer = APMMeasurementTestAccess(engine).shouldAllowRequestDeferredDeepLink();
    });
    return answer;
  }

  void request() {
    world.onWorkerQueue([](APMMeasurement& engine) { APMMeasurementTestAccess(engine).requestDeferredDeepLink(); });
    world.settle();
  }

  // Requests the loopback services recorded on the deferred deep link path, in order.
  std::vector<testkit::RecordedRequest> requests() {
    return world.services.requests(APMMeasurement::kDeferredDeepLinkPath);
  }
};

TEST_F(DeferredDeepLinkTest, AStartWithoutSettingsAsksOnceTheConfigurationHasArrived) {
  // Its fetchCount shows when the engine's configuration fetch has happened.
  testkit::FakeMeasurementConfigService configs(world.services);
  world.services.on("GET", APMMeasurement::kDeferredDeepLinkPath,
                    testkit::Answer::json(200, R"({"deeplink":"tavix://open?gclid=G"})"));
  // The start found no settings yet: the request waits for them.
  world.advance(14);
  // Nothing has been asked after the first advance, since no configuration has arrived.
  EXPECT_TRUE(requests().empty());
  APMAnalytics::logEventWithName("tap", Dictionary());
  world.settle();
  world.advance(15);
  // After the event and the second advance, one configuration fetch and exactly one deferred deep
  // link request have happened.
  ASSERT_EQ(configs.fetchCount(), 1u);
  ASSERT_EQ(requests().size(), 1u);
  // retry=0 on the first attempt; gcs carries the current consent signals.
  EXPECT_EQ(requests()[0].query, "sdk_version=120500&rdid=" + std::string(kAdvertisingID) +
                                     "&id_type=idfa&bundleid=com.tavix.app&retry=0&gcs=" +
                                     APMConsentSettingsUtil::consentSignals() + "&dma=1");
  EXPECT_TRUE(world.engine()->persistedConfig()->deferredDeepLinkRetrievalComplete());
  // Asked once: later configurations do not ask again.
  world.onWorkerQueue([](APMMeasurement& engine) { APMMeasurementTestAccess(engine).fetchRemoteConfig(); });
  world.settle();
  EXPECT_EQ(configs.fetchCount(), 2u);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DeferredDeepLinkTest, FailedAttemptsCountUpToTheLimit) {
  world.services.on("GET", APMMeasurement::kDeferredDeepLinkPath, testkit::Answer::text(500, "{}"));
  // Five failed attempts, each allowed beforehand; the query's retry is the attempt index 0 to 4
  // and the stored retry count becomes attempt + 1.
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(allowed());
    request();
    ASSERT_EQ(requests().size(), static_cast<size_t>(attempt + 1));
    EXPECT_EQ(requests().back().query, "sdk_version=120500&rdid=" + std::string(kAdvertisingID) +
                                           "&id_type=idfa&bundleid=com.tavix.app&retry=" + std::to_string(attempt) +
                                           "&gcs=" + APMConsentSettingsUtil::consentSignals() + "&dma=1");
    EXPECT_EQ(world.engine()->persistedConfig()->deferredDeepLinkRetryCount(), attempt + 1);
  }
  // One 23199 line per failed attempt.
  EXPECT_EQ(world.monitorLines(23199).size(), 5u);
  // After the fifth failure asking is refused with 23195, and retrieval is marked complete though
  // no answer succeeded.
  EXPECT_FALSE(allowed());
  EXPECT_TRUE(world.reported(23195));
  EXPECT_TRUE(world.engine()->persistedConfig()->deferredDeepLinkRetrievalComplete());
  world.clearMonitorLines();
  // Asking after completion reports 23194 instead.
  EXPECT_FALSE(allowed());
  EXPECT_TRUE(world.reported(23194));
  EXPECT_FALSE(world.engine()->isNetworkRequestPending());
}

TEST_F(DeferredDeepLinkTest, TheAnswerIsParsedAndHandedOverOnce) {
  struct Case {
    testkit::Answer answer;
    std::vector<int64_t> codes;  // lines written
    bool complete;               // retrieval marked complete
  };
  const Case cases[] = {
      {testkit::Answer::json(200, R"({"deeplink":"tavix://open?gclid=G","gclid":"G","timestamp":5})"),
       {23200, 23203, 23204},
       true},
      {testkit::Answer::text(200, ""), {23201}, true},
      {testkit::Answer::text(200, "{not json"), {23202}, true},  // kept: an unparsable answer still completes
      {testkit::Answer::json(200, R"({"deeplink":"not an address"})"), {}, true},
      {testkit::Answer::json(200, R"({"deeplink":5})"), {}, true},
      {testkit::Answer::json(204, ""), {23201}, true},
      {testkit::Answer::json(404, R"({"deeplink":"tavix://x"})"), {23199}, false},
      {testkit::Answer::close(), {23199}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.status);
    // Clearing completion before each case lets every case send its request; the 404 and close
    // cases then expect it still unset.
    world.engine()->persistedConfig()->setDeferredDeepLinkRetrievalComplete(Value());
    world.clearMonitorLines();
    world.services.on("GET", APMMeasurement::kDeferredDeepLinkPath, c.answer);
    request();
    for (int64_t code : c.codes) EXPECT_TRUE(world.reported(code)) << code;
    // 23200 appears exactly in the one case listing three codes, the answer with deeplink, gclid
    // and timestamp.
    EXPECT_EQ(world.reported(23200), c.codes.size() == 3);
    // 404 and a closed connection leave retrieval incomplete; the 200 and 204 answers complete it
    // whatever their body.
    EXPECT_EQ(world.engine()->persistedConfig()->deferredDeepLinkRetrievalComplete().has_value(), c.complete);
  }
  // The hand-over answers NO on this platform: no campaign event comes of it.
  EXPECT_TRUE(campaigns().empty());
}

TEST_F(DeferredDeepLinkTest, WithoutPermissionNothingIsAsked) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> restore;
    int64_t code;  // 0: no line
  };
  // Saved so the "no Info key" case can write the original Info dictionary back.
  const Dictionary info = platform::Bundle::main()->infoDictionary();
  const Case cases[] = {
      {"feature off",
       [this] {
         measurementtest::useSettings(world, {{"measurement.ddl.enabled", "0"}});
       },
       [this] { measurementtest::useSettings(world, {}); }, 23193},
      {"no Info key",
       [this] {
         // Only the bundle identifier remains, dropping the enabling key; this refusal writes no
         // line the case checks.
         world.env.writeInfo({{"CFBundleIdentifier", "com.tavix.app"}});
       },
       [this, info] { world.env.writeInfo(info); }, 0},
      {"ad storage denied",
       [] {
         APMAnalytics::setConsent(Dictionary{{"ad_storage", "denied"}});
       },
       [] {
         APMAnalytics::setConsent(Dictionary{{"ad_storage", "granted"}});
       },
       23252},
  };
  // Allowed before any change, so each refusal below comes from that case's change alone.
  ASSERT_TRUE(allowed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // Waits for the change, such as the consent update, to reach the engine before checking.
    world.settle();
    world.clearMonitorLines();
    EXPECT_FALSE(allowed());
    if (c.code != 0) {
      EXPECT_TRUE(world.reported(c.code));
    }
    // None of the refusals may write code 23197.
    EXPECT_FALSE(world.reported(23197));
    c.restore();
    world.settle();
    // Restoring makes asking allowed again, so the cases stay independent.
    EXPECT_TRUE(allowed());
  }
  // allowed() only checks permission; no request reaches the path in this test.
  EXPECT_TRUE(requests().empty());
}

}  // namespace
