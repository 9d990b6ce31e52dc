/*
 * Tests RCNConfigContent over a real RCNConfigDBManager. Each test builds a write set through
 * content methods inside change(), which commits it and waits for the database queue, then checks
 * both the in-memory maps and what a fresh content object loads from the same database through
 * reloaded(). Activation takes two steps: stageActivation adds rows to a write set, and
 * adoptActivation updates memory. The tests commit the staged rows before adopting them. One
 * manager and one content object are shared by each test. TearDown first waits for the database
 * queue and then drains the main queue, before the base teardown runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sdk/remote-config/tests/RemoteConfigTestSupport.h"
#include "testing/MainQueuePump.h"

namespace {

using platform::Value;

using rctest::kNamespace;

class ContentTest : public rctest::RemoteConfigTest {
 protected:
  // The base setup runs first, and the content is then built over the manager created here, so the
  // test's content and every reloaded() copy share one database.
  void SetUp() override {
    rctest::RemoteConfigTest::SetUp();
    manager = RCNConfigDBManager::create();
    content = RCNConfigContent::initWithDBManager(manager);
  }
  void TearDown() override {
    // Pending database work is waited for before the main queue is drained, and both happen before
    // the base teardown.
    manager->waitForDatabaseOperationQueue();
    platform::MainQueue::drain();
    rctest::RemoteConfigTest::TearDown();
  }
  // What a new content object loads from the same database.
  std::shared_ptr<RCNConfigContent> reloaded() {
    // Without this wait the new object could load before earlier queued writes reach the file and
    // would miss them.
    manager->waitForDatabaseOperationQueue();
    return RCNConfigContent::initWithDBManager(manager);
  }
  static std::string text(const RCNNamespaceConfigs& configs, const std::string& key) {
    auto ns = configs.find(kNamespace);
    if (ns == configs.end()) return "<no namespace>";
    auto found = ns->second.find(key);
    return found == ns->second.end() ? "<none>" : found->second->stringValue();
  }
  // The keys whose fetched state differs from the active state in kNamespace.
  std::set<std::string> updated() { return content->getConfigUpdateForNamespace(kNamespace)->updatedKeys(); }
  // Makes a change of the content and commits what it wrote to the database.
  void change(const std::function<void(RCNConfigDBWrites&)>& make) {
    RCNConfigDBWrites writes;
    // The callback only fills the write set; nothing reaches the database until commitWrites
    // below.
    make(writes);
    manager->commitWrites(std::move(writes));
    // Waiting here lets a following reloaded() or raw read see the committed rows.
    manager->waitForDatabaseOperationQueue();
  }

  // Activates the fetched state: its rows committed, then adopted in memory.
  void activate() {
    RCNConfigActivation activation;
    // The staged rows are committed inside change() before adoptActivation runs, so the database
    // leads memory, matching the order production code has to keep.
    change([&](RCNConfigDBWrites& w) { activation = content->stageActivation(kNamespace, w); });
    content->adoptActivation(activation);
  }

  // Both fields are replaced in every SetUp, so no state carries over between tests.
  std::shared_ptr<RCNConfigDBManager> manager;
  std::shared_ptr<RCNConfigContent> content;
};

// Each value kind passes through copyFromDictionary and comes back as a string. For example, true
// reads "1", and an array or dictionary reads as JSON text.
TEST_F(ContentTest, DefaultsOfEveryKind) {
  const double date = 1700000000;
  platform::Dictionary defaults{
      {"number", 1},
      {"bool", true},
      {"text", "hi"},
      {"bytes", Value::data(platform::Bytes{'b'})},
      {"date", Value::date(date)},
      {"array", Value::array({1, "x"})},
      {"dictionary", Value::dict({{"a", 1}})},
      {"unwritable", Value::array({Value::data(platform::Bytes{1})})},
      {"null", Value()},
  };
  // The defaults are wrapped under kNamespace because copyFromDictionary takes a map from
  // namespace to values.
  change([&](RCNConfigDBWrites& w) {
    content->copyFromDictionary(
        std::optional<platform::Dictionary>(platform::Dictionary{{kNamespace, Value(defaults)}}), RCNDBSourceDefault,
        kNamespace, w);
  });
  // The same checks run on the object that wrote the values and on a fresh one, proving the stored
  // rows decode the same way as the in-memory copy.
  for (auto configs : {content->defaultConfig(), reloaded()->defaultConfig()}) {
    EXPECT_EQ(text(configs, "number"), "1");
    EXPECT_EQ(text(configs, "bool"), "1");
    EXPECT_EQ(text(configs, "text"), "hi");
    EXPECT_EQ(text(configs, "bytes"), "b");
    EXPECT_EQ(text(configs, "date"), "2023-11-14 23:13:20");  // Europe/Berlin
    EXPECT_EQ(text(configs, "array"), "[1,\"x\"]");
    EXPECT_EQ(text(configs, "dictionary"), "{\"a\":1}");
    // An array holding raw bytes cannot be stored, so the key is dropped rather than written in
    // part, and the drop is logged below.
    EXPECT_EQ(text(configs, "unwritable"), "<none>");
    // A null value is skipped, so the key is absent rather than stored as empty.
    EXPECT_EQ(text(configs, "null"), "<none>");
    EXPECT_EQ(configs[kNamespace]["number"]->source(), ZUVUduvedOrovarSourceDefault);
  }
  EXPECT_TRUE(logged("Invalid array value for key 'unwritable'"));

  // An absent dictionary and an empty one take two different paths, and each path logs its own
  // code.
  change([&](RCNConfigDBWrites& w) {
    content->copyFromDictionary(std::optional<platform::Dictionary>(), RCNDBSourceDefault, kNamespace, w);
  });
  EXPECT_TRUE(logged("I-RCN000007"));
  change([&](RCNConfigDBWrites& w) {
    content->copyFromDictionary(std::optional<platform::Dictionary>(platform::Dictionary()), RCNDBSourceFetched,
                                kNamespace, w);
  });
  EXPECT_TRUE(logged("I-RCN000008"));
}

// Walks the response states. A missing state stores nothing. NO_CHANGE leaves an empty namespace
// in memory. UPDATE stores the entries. EMPTY_CONFIG empties memory and removes the rows.
// NO_TEMPLATE removes the namespace from memory. An unknown state leaves the active values alone.
TEST_F(ContentTest, ResponseStatesAndActivation) {
  change([&](RCNConfigDBWrites& w) {
    content->updateConfigContentWithResponse(platform::Dictionary{{"entries", Value::dict({{"k", "v"}})}}, kNamespace,
                                             w);
  });
  EXPECT_TRUE(logged("State field in fetch response is nil."));
  // Without a state the response is ignored, so even the namespace stays absent.
  EXPECT_EQ(text(content->fetchedConfig(), "k"), "<no namespace>");

  change([&](RCNConfigDBWrites& w) {
    content->updateConfigContentWithResponse(platform::Dictionary{{"state", "NO_CHANGE"}}, kNamespace, w);
  });
  EXPECT_EQ(text(content->fetchedConfig(), "k"), "<none>");
  change([&](RCNConfigDBWrites& w) {
    content->updateConfigContentWithResponse(
        platform::Dictionary{{"state", "UPDATE"}, {"entries", Value::dict({{"k", "v"}, {"empty", ""}})}}, kNamespace,
        w);
  });
  EXPECT_EQ(text(content->fetchedConfig(), "k"), "v");
  // An empty-string value is not stored, so only "k" remains. That is why the entry count below is
  // 1.
  EXPECT_EQ(text(content->fetchedConfig(), "empty"), "<none>");
  EXPECT_EQ(text(reloaded()->fetchedConfig(), "k"), "v");
  // UPDATE without rolloutMetadata leaves the stored active rollouts empty.
  EXPECT_TRUE(reloaded()->activeRolloutMetadata().empty());

  // Staged and committed, an activation is in the database; memory follows
  // only when it is adopted.
  RCNConfigActivation activation;
  change([&](RCNConfigDBWrites& w) { activation = content->stageActivation(kNamespace, w); });
  EXPECT_EQ(text(content->activeConfig(), "k"), "<no namespace>");
  EXPECT_EQ(text(reloaded()->activeConfig(), "k"), "v");
  content->adoptActivation(activation);
  EXPECT_EQ(text(content->activeConfig(), "k"), "v");
  EXPECT_EQ(text(reloaded()->activeConfig(), "k"), "v");
  EXPECT_EQ(content->getConfigAndMetadataForNamespace(kNamespace).entries.size(), 1u);

  change([&](RCNConfigDBWrites& w) {
    content->updateConfigContentWithResponse(platform::Dictionary{{"state", "EMPTY_CONFIG"}}, kNamespace, w);
  });
  EXPECT_EQ(text(content->fetchedConfig(), "k"), "<none>");
  // EMPTY_CONFIG keeps an empty namespace in memory but leaves no rows for it, so a reload shows
  // no namespace.
  EXPECT_EQ(text(reloaded()->fetchedConfig(), "k"), "<no namespace>");
  change([&](RCNConfigDBWrites& w) {
    content->updateConfigContentWithResponse(platform::Dictionary{{"state", "NO_TEMPLATE"}}, kNamespace, w);
  });
  EXPECT_EQ(text(content->fetchedConfig(), "k"), "<no namespace>");
  change([&](RCNConfigDBWrites& w) {
    content->updateConfigContentWithResponse(platform::Dictionary{{"state", "SOMETHING"}}, kNamespace, w);
  });
  // The unknown state does not touch the activated value.
  EXPECT_EQ(text(content->activeConfig(), "k"), "v");
}

// Values of the wrong type are filtered out. Entries keep only string values: "good" stays, while
// the number and the list go. A personalization map containing a non-dictionary value is dropped
// whole, and so is a rollout list containing a non-dictionary item.
TEST_F(ContentTest, WrongTypedResponseFieldsStoreNothing) {
  change([&](RCNConfigDBWrites& w) {
    content->updateConfigContentWithResponse(
        platform::Dictionary{{"state", "UPDATE"},
                             {"entries", Value::dict({{"good", "1"}, {"number", 2}, {"list", Value::array({})}})},
                             {"personalizationMetadata", Value::dict({{"good", Value::dict()}, {"bad", "x"}})},
                             {"rolloutMetadata", Value::array({Value::dict(), "x"})}},
        kNamespace, w);
  });
  EXPECT_EQ(text(content->fetchedConfig(), "good"), "1");
  EXPECT_EQ(content->fetchedConfig()[kNamespace].size(), 1u);
  // Logs are flushed before counting, so every line written so far is included.
  ZULLogFlush();
  // Exactly one line with this code appears, even though the response has several wrong-typed
  // parts.
  EXPECT_EQ(logs.countContaining("I-RCN000077"), 1u);
  activate();
  EXPECT_TRUE(content->activePersonalization().empty());
  EXPECT_TRUE(content->activeRolloutMetadata().empty());

  change([&](RCNConfigDBWrites& w) {
    content->updateConfigContentWithResponse(platform::Dictionary{{"state", "UPDATE"}, {"entries", "text"}}, kNamespace,
                                             w);
  });
  // An "entries" field that is not a dictionary leaves the namespace present but empty.
  EXPECT_TRUE(content->fetchedConfig()[kNamespace].empty());
  change([&](RCNConfigDBWrites& w) {
    // A non-string state has no expectation here; the test only runs that path.
    content->updateConfigContentWithResponse(platform::Dictionary{{"state", 5}}, kNamespace, w);
  });
}

// updatedKeys compares the fetched state with the active one, which holds k = "1" with no rollouts
// or personalization. No case is activated, so each case is compared with that same active state.
// For example, the empty entries case removes k and yields {"k"}.
TEST_F(ContentTest, UpdateDiff) {
  auto apply = [&](platform::Dictionary response) {
    // Every response here is forced to UPDATE so that its entries are stored.
    response.set("state", "UPDATE");
    change([&](RCNConfigDBWrites& w) { content->updateConfigContentWithResponse(response, kNamespace, w); });
  };
  apply(platform::Dictionary{{"entries", Value::dict({{"k", "1"}})}});
  activate();
  EXPECT_TRUE(updated().empty());

  struct Case {
    platform::Dictionary response;
    std::set<std::string> keys;
  };
  const Value rollout =
      Value::dict({{"rolloutId", "r1"}, {"variantId", "v1"}, {"affectedParameterKeys", Value::array({"k", "r"})}});
  const Case cases[] = {
      {platform::Dictionary{{"entries", Value::dict({{"k", "1"}, {"n", "2"}})}}, {"n"}},
      {platform::Dictionary{{"entries", Value::dict({{"k", "changed"}})}}, {"k"}},
      {platform::Dictionary{{"entries", Value::dict()}}, {"k"}},
      {platform::Dictionary{{"entries", Value::dict({{"k", "1"}})}, {"rolloutMetadata", Value::array({rollout})}},
       {"k", "r"}},
      {platform::Dictionary{{"entries", Value::dict({{"k", "1"}})},
                            {"personalizationMetadata", Value::dict({{"p", Value::dict({{"choiceId", "c"}})}})}},
       {"p"}},
  };
  for (const Case& c : cases) {
    apply(c.response);
    // The failing response is printed, so a mismatch shows which case broke.
    EXPECT_EQ(updated(), c.keys) << Value(c.response).description();
  }
  // Active rollouts that the fetch no longer has count too.
  activate();
  EXPECT_TRUE(updated().empty());
  apply(platform::Dictionary{{"entries", Value::dict({{"k", "1"}})}, {"rolloutMetadata", Value::array({rollout})}});
  activate();
  // The fetch drops the active rollout, so both keys it named, "k" and "r", count as updated.
  apply(platform::Dictionary{{"entries", Value::dict({{"k", "1"}})}});
  EXPECT_EQ(updated(), (std::set<std::string>{"k", "r"}));

  // Two rollouts naming one key give it both rollout IDs.
  auto map = RCNConfigContent::getParameterKeyToRolloutMetadata(platform::Array{
      rollout,
      Value::dict({{"rolloutId", "r2"}, {"variantId", "v2"}, {"affectedParameterKeys", Value::array({"k"})}})});
  // The map goes from each key to a dictionary of rolloutId to variantId, so "k" gets one entry
  // for each rollout that names it.
  EXPECT_EQ(Value(map["k"]), Value::dict({{"r1", "v1"}, {"r2", "v2"}}));
}

// A content object whose initial load cannot finish within its timeout reports failure and logs
// it. The load still completes later, and a later check sees it succeed.
TEST_F(ContentTest, TheInitialLoadIsWaitedForAndATimeOutIsNotFinal) {
  // Hold the database queue so that the load cannot finish yet.
  std::atomic<bool> release{false};
  manager->databaseOperationQueue().async([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // The second argument is the wait for the initial load. The held queue outlasts it, so
  // construction returns before the load has run.
  auto slow = RCNConfigContent::initWithDBManager(manager, 0.05);
  EXPECT_FALSE(slow->initializationSuccessful());
  EXPECT_TRUE(logged("Timed out waiting for fetched config to be loaded from DB"));
  // Releasing the queue lets the queued load run.
  release = true;
  // runUntil repeats the check until the late load is seen as done.
  EXPECT_TRUE(testkit::runUntil([&] { return slow->checkAndWaitForInitialDatabaseLoad(); }));
  EXPECT_TRUE(slow->initializationSuccessful());
}

// Changes made after a reader gave up waiting are newer than what the late
// load read: they stay, and the load fills in only what they did not touch.
TEST_F(ContentTest, ALateLoadKeepsTheChangesMadeWhileItRan) {
  const std::string other = "other:app";
  // An update whose value, choice and rollout all read `mark`.
  auto update = [](const std::string& mark) {
    return platform::Dictionary{{"state", "UPDATE"},
                                {"entries", Value::dict({{"k", mark}})},
                                {"personalizationMetadata", Value::dict({{"k", Value::dict({{"choiceId", mark}})}})},
                                {"rolloutMetadata", Value::array({Value::dict({{"rolloutId", "r-" + mark}})})}};
  };
  // Old values for kNamespace and a stored default in another namespace are written and activated,
  // so the late load has rows of both kinds to read.
  change([&](RCNConfigDBWrites& w) {
    content->updateConfigContentWithResponse(update("old"), kNamespace, w);
    content->copyFromDictionary(platform::Dictionary{{other, Value::dict({{"d", "stored"}})}}, RCNDBSourceDefault,
                                other, w);
  });
  activate();

  std::atomic<bool> release{false};
  // The queue is held again, so the load of the next object waits behind this task.
  manager->databaseOperationQueue().async([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto slow = RCNConfigContent::initWithDBManager(manager, 0.05);
  // These writes stay uncommitted until after the load finishes, so the database still holds "old"
  // when the late load reads it.
  RCNConfigDBWrites writes;
  slow->updateConfigContentWithResponse(update("new"), kNamespace, writes);
  // Fetching and activating "new" in memory happen after the timed-out wait but before the load
  // runs.
  slow->adoptActivation(slow->stageActivation(kNamespace, writes));
  release = true;
  ASSERT_TRUE(testkit::runUntil([&] { return slow->checkAndWaitForInitialDatabaseLoad(); }));
  // Committing only now makes the "new" rows newer than anything the load read.
  manager->commitWrites(std::move(writes));

  EXPECT_EQ(text(slow->fetchedConfig(), "k"), "new");
  EXPECT_EQ(text(slow->activeConfig(), "k"), "new");
  EXPECT_EQ(slow->activePersonalization()["k"]["choiceId"].stringValue(), "new");
  const platform::Array rollouts = slow->activeRolloutMetadata();
  ASSERT_EQ(rollouts.size(), 1u);
  EXPECT_EQ(rollouts[0]["rolloutId"].stringValue(), "r-new");
  // What no change touched comes from the database.
  RCNNamespaceConfigs defaults = slow->defaultConfig();
  // The other namespace was not changed in memory, so its default comes from the late load.
  ASSERT_EQ(defaults[other].count("d"), 1u);
  EXPECT_EQ(defaults[other]["d"]->stringValue(), "stored");
}

}  // namespace
