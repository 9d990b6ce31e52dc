// Topic batches and the pending list (with a scripted delegate), the topic
// front and the topic operation against the fake service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/net/URLError.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/text/Unicode.h"
#include "sdk/messaging/RIRMessagingErrors.h"
#include "sdk/messaging/RIRMessagingPendingTopicsList.h"
#include "sdk/messaging/RIRMessagingPubSub.h"
#include "sdk/messaging/RIRMessagingTokenManager.h"
#include "sdk/messaging/RIRMessagingTopicOperation.h"
#include "sdk/messaging/tests/TokenTestFixture.h"
#include "sdk/utilities/ZULUserDefaults.h"

namespace {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using Action = RIRMessagingTopicAction;

// Records each send; completes it with the next scripted outcome (success
// when none is scripted) or keeps it waiting.
class ScriptedDelegate : public RIRMessagingPendingTopicsListDelegate {
 public:
  // Appends "+topic" or "-topic" under the mutex so the test thread can poll sentTopics()
  // meanwhile. While hold is set the completion is parked in held for the test to call later.
  // Otherwise the oldest scripted outcome is removed and used, and an empty script completes with
  // no error, which the list treats as success.
  void pendingTopicsList(RIRMessagingPendingTopicsList&, const std::string& topic, Action action,
                         RIRMessagingTopicOperationCompletion completion) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    sent.push_back((action == RIRMessagingTopicActionSubscribe ? "+" : "-") + topic);
    if (hold) {
      held.push_back(std::move(completion));
      return;
    }
    std::optional<platform::Error> outcome;
    if (!outcomes.empty()) {
      outcome = outcomes.front();
      outcomes.erase(outcomes.begin());
    }
    completion(outcome);
  }
  // Runs the beforeSave hook before counting, so the hook and anything it waits on see only the
  // saves that came before this one.
  void pendingTopicsListDidUpdate(RIRMessagingPendingTopicsList& list) override {
    if (beforeSave) beforeSave(list);
    ++updates;
  }
  // Read by the list on its own threads while the test may flip it, hence the atomic.
  bool pendingTopicsListCanRequestTopicUpdates(RIRMessagingPendingTopicsList&) override { return canRequest; }

  // Returns a copy taken under the lock, so callers can compare it while the list keeps sending.
  std::vector<std::string> sentTopics() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return sent;
  }

  std::mutex m_mutex;
  std::vector<std::string> sent;
  // Consumed front first, one per unheld send; scripting one error affects only the first send.
  std::vector<std::optional<platform::Error>> outcomes;
  // Filled in send order, so held.at(i) is the completion of the i-th request sent while hold was
  // set.
  std::vector<RIRMessagingTopicOperationCompletion> held;
  bool hold = false;
  std::atomic<bool> canRequest{true};
  std::atomic<int> updates{0};
  // Called at each save, before it is counted.
  std::function<void(RIRMessagingPendingTopicsList&)> beforeSave;
};

class PendingTopicsTest : public testkit::MainQueuePump {
 protected:
  // Each test gets a fresh list wired to the shared scripted delegate, so sends, saves and
  // permission all go through it.
  std::shared_ptr<RIRMessagingPendingTopicsList> makeList() {
    auto list = std::make_shared<RIRMessagingPendingTopicsList>();
    list->setDelegate(delegate);
    return list;
  }
  // Captures the log lines that the tests read back through env.env.logged.
  rcmtest::MessagingTestEnvironment env;
  std::shared_ptr<ScriptedDelegate> delegate = std::make_shared<ScriptedDelegate>();
};

// Two subscribes join one batch. The two unsubscribes of /topics/A form a second batch holding A
// once, since a batch takes one action. Both completions of the duplicate are kept.
TEST_F(PendingTopicsTest, RequestsKeepTheirOrderInBatchesOfOneAction) {
  delegate->hold = true;
  auto list = makeList();
  std::vector<std::string> completed;
  auto note = [&](std::string what) {
    return [&completed, what](std::optional<platform::Error>) { completed.push_back(what); };
  };
  list->addOperationForTopic("/topics/A", RIRMessagingTopicActionSubscribe, note("A1"));
  list->addOperationForTopic("/topics/B", RIRMessagingTopicActionSubscribe, nullptr);
  list->addOperationForTopic("/topics/A", RIRMessagingTopicActionUnsubscribe, note("-A"));
  list->addOperationForTopic("/topics/A", RIRMessagingTopicActionUnsubscribe, note("-A again"));
  ASSERT_EQ(list->numberOfBatches(), 2u);
  EXPECT_EQ(list->batchSnapshot()[0],
            std::make_pair(RIRMessagingTopicActionSubscribe, std::vector<std::string>{"/topics/A", "/topics/B"}));
  EXPECT_EQ(list->batchSnapshot()[1],
            std::make_pair(RIRMessagingTopicActionUnsubscribe, std::vector<std::string>{"/topics/A"}));
  // Both topics of the first batch go out together; the short pump afterwards shows nothing from
  // the second batch leaks out yet.
  ASSERT_TRUE(runUntil([&] { return delegate->sentTopics().size() == 2; }));
  runFor(0.1);
  EXPECT_EQ(delegate->sentTopics(), (std::vector<std::string>{"+/topics/A", "+/topics/B"}));

  // The unsubscribe goes out only after both subscriptions are done.
  delegate->held.at(0)(std::nullopt);
  // With one subscription still held, the unsubscribe batch must not start, so the count stays at
  // two.
  runFor(0.1);
  EXPECT_EQ(delegate->sentTopics().size(), 2u);
  delegate->held.at(1)(std::nullopt);
  ASSERT_TRUE(runUntil([&] { return delegate->sentTopics().size() == 3; }));
  EXPECT_EQ(delegate->sentTopics().back(), "-/topics/A");
  // A messaging error with code 0 ends the batch rather than keeping it for a retry. Both
  // completions of the duplicated topic still run, in order, and /topics/B has no completion to
  // report.
  delegate->held.at(2)(RIRMessagingErrors::messagingErrorWithCode(0, "refused"));
  ASSERT_TRUE(runUntil([&] { return completed.size() == 3; }));
  EXPECT_EQ(completed, (std::vector<std::string>{"A1", "-A", "-A again"}));
  // Failed and successful batches alike leave the list once reported.
  EXPECT_EQ(list->numberOfBatches(), 0u);
}

// A program may end right after a completion: the finished topic must be
// off the saved list by then, or the next launch sends it again.
TEST_F(PendingTopicsTest, AFinishedTopicIsSavedBeforeItsCompletionIsReported) {
  // Shared by the save hook on the list's thread and the completion, so both sides go through this
  // mutex and condition variable.
  std::mutex mutex;
  std::condition_variable changed;
  bool reported = false;
  int savesWhenReported = -1;
  // The save of the finished topic holds on for a while: a completion
  // reported before it runs meanwhile, as the main queue is being pumped.
  delegate->beforeSave = [&](RIRMessagingPendingTopicsList& list) {
    // Only the save that empties the list is slowed down; the save made when the topic is added
    // passes straight through.
    if (list.numberOfBatches() != 0) return;
    std::unique_lock<std::mutex> lock(mutex);
    // In the right order the completion cannot run during this wait, which times out after 500 ms.
    // A completion reported first would set reported and end the wait early, with updates still at
    // 1.
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return reported; });
  };
  auto list = makeList();
  list->addOperationForTopic("/topics/A", RIRMessagingTopicActionSubscribe, [&](std::optional<platform::Error>) {
    std::lock_guard<std::mutex> lock(mutex);
    // Reads the atomic save count at the moment of reporting: 2 if both saves came first, 1 if the
    // report overtook the final save.
    savesWhenReported = delegate->updates;
    reported = true;
    changed.notify_all();
  });
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return reported;
  }));
  EXPECT_EQ(savesWhenReported, 2);  // the topic's addition and its end
}

TEST_F(PendingTopicsTest, RecoverableFailuresWaitForTheNextResume) {
  // A not-connected error is scripted for the first send only, so the retry after resume gets the
  // default success.
  delegate->outcomes = {platform::URLError::make(platform::URLError::kNotConnectedToInternet)};
  auto list = makeList();
  // The outer optional tells whether the completion ran at all; the inner one is the error it got,
  // empty meaning success.
  std::optional<std::optional<platform::Error>> result;
  list->addOperationForTopic("/topics/A", RIRMessagingTopicActionSubscribe,
                             [&](std::optional<platform::Error> error) { result = error; });
  // Waits until the list has taken in the failed answer, not just until the request was sent,
  // before checking that nothing was reported.
  ASSERT_TRUE(runUntil([&] { return delegate->sentTopics().size() == 1 && list->completedRequests() == 1; }));
  drain();
  EXPECT_FALSE(result);  // still waiting
  EXPECT_EQ(list->numberOfBatches(), 1u);
  // The recoverable failure keeps the batch but frees its topic, so a resume can send it again.
  EXPECT_TRUE(list->topicsInFlight().empty());

  list->resumeOperationsIfNeeded();
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
  // The second send had no scripted outcome, so the completion finally reports success.
  EXPECT_FALSE(*result);
  EXPECT_EQ(delegate->sentTopics().size(), 2u);
}

TEST_F(PendingTopicsTest, NothingIsSentWithoutPermissionOrDelegate) {
  // With permission refused the request stays queued in its batch and is never sent, even after
  // pumping for a while.
  delegate->canRequest = false;
  auto list = makeList();
  list->addOperationForTopic("/topics/A", RIRMessagingTopicActionSubscribe, nullptr);
  runFor(0.2);
  EXPECT_TRUE(delegate->sentTopics().empty());
  EXPECT_EQ(list->numberOfBatches(), 1u);

  // Built without setDelegate, this list can only log on resume; the logged code is checked below.
  auto orphan = std::make_shared<RIRMessagingPendingTopicsList>();
  orphan->addOperationForTopic("/topics/B", RIRMessagingTopicActionSubscribe, nullptr);
  orphan->resumeOperationsIfNeeded();
  EXPECT_TRUE(env.env.logged("[I-RCM008000] Attempted to update pending topics without a delegate"));
}

// An archive as an older build could have written it.
class ArchivedBatch : public platform::Archivable {
 public:
  ArchivedBatch(int64_t action, std::vector<std::string> topics) : m_action(action), m_topics(std::move(topics)) {}
  std::string className() const override { return RIRMessagingTopicBatch::kClassName; }
  void encodeWith(platform::KeyedArchiver& archiver) const override {
    archiver.encodeInteger("action", m_action);
    platform::Set topics;
    for (const auto& topic : m_topics) topics.insert(Value(topic));
    archiver.encodeObject("topics", Value(topics));
  }

 private:
  // Kept as a raw integer so the test can store values outside the known actions.
  int64_t m_action;
  std::vector<std::string> m_topics;
};

// Writes the list's archived form: a "ts" date and a "batches" array of wrapped batch archives, in
// the order given.
class ArchivedList : public platform::Archivable {
 public:
  explicit ArchivedList(std::vector<std::shared_ptr<platform::Archivable>> batches) : m_batches(std::move(batches)) {}
  std::string className() const override { return RIRMessagingPendingTopicsList::kClassName; }
  void encodeWith(platform::KeyedArchiver& archiver) const override {
    archiver.encodeObject("ts", Value::date(1700000000));
    platform::Array batches;
    for (const auto& batch : m_batches) batches.append(platform::KeyedArchiver::wrap(batch));
    archiver.encodeObject("batches", Value(batches));
  }

 private:
  std::vector<std::shared_ptr<platform::Archivable>> m_batches;
};

// Three archived batches: one with an unknown action 7, one empty, and one with action 1. Reading
// drops the empty one, turns 7 into a subscribe, and reads 1 as the unsubscribe asserted below.
TEST_F(PendingTopicsTest, ArchivesDropEmptyBatchesAndReadOddActionsAsSubscribe) {
  // The class names must be registered before unarchiving, or the wrapped objects cannot be
  // matched to their classes.
  RIRMessagingPendingTopicsList::registerClasses();
  ArchivedList archived({std::make_shared<ArchivedBatch>(7, std::vector<std::string>{"/topics/X"}),
                         std::make_shared<ArchivedBatch>(1, std::vector<std::string>{}),
                         std::make_shared<ArchivedBatch>(1, std::vector<std::string>{"/topics/Y"})});
  platform::Result<Value> root = platform::KeyedUnarchiver::unarchivedObject(
      RIRMessagingPendingTopicsList::archiveClasses(), platform::KeyedArchiver::archivedData(archived).value());
  ASSERT_TRUE(root) << root.error().description();
  auto list = std::dynamic_pointer_cast<RIRMessagingPendingTopicsList>(platform::KeyedArchiver::unwrap(root.value()));
  ASSERT_TRUE(list);
  // The list's archive date comes from the archived "ts" value unchanged.
  EXPECT_EQ(list->archiveDate(), 1700000000.0);
  ASSERT_EQ(list->numberOfBatches(), 2u);
  EXPECT_EQ(list->batchSnapshot()[0].first, RIRMessagingTopicActionSubscribe);
  EXPECT_EQ(list->batchSnapshot()[1],
            std::make_pair(RIRMessagingTopicActionUnsubscribe, std::vector<std::string>{"/topics/Y"}));

  // After a restore the oldest batch goes first, then the newer ones in order.
  list->setDelegate(delegate);
  // /topics/Z cannot join the last batch, which unsubscribes, so it becomes a third batch. Each
  // batch waits for the one before, so the three sends come strictly in order.
  list->addOperationForTopic("/topics/Z", RIRMessagingTopicActionSubscribe, nullptr);
  ASSERT_TRUE(runUntil([&] { return delegate->sentTopics().size() == 3; }));
  EXPECT_EQ(delegate->sentTopics(), (std::vector<std::string>{"+/topics/X", "-/topics/Y", "+/topics/Z"}));
}

TEST(TopicNameTest, NamesAndPrefixes) {
  // Valid names need the prefix at the very start and at least one character after it from ASCII
  // letters, digits and - _ . ~ %. An empty rest, a space, a newline or non-ASCII letters make a
  // name invalid.
  const struct {
    const char* topic;
    bool valid;
  } cases[] = {{"/topics/news", true},   {"/topics/a-b_c.d~e%20", true},
               {"/topics/", false},      {"/topics/two words", false},
               {"news", false},          {"/topics/news\n/topics/x", false},
               {"x/topics/news", false}, {"/topics/ünï", false},
               {"/topics/%20", true}};
  for (const auto& c : cases) EXPECT_EQ(RIRMessagingPubSub::isValidTopicWithPrefix(c.topic), c.valid) << c.topic;
  // Adding and removing the prefix leave an already prefixed, or already bare, name as it is. The
  // bare prefix counts as having the prefix even though it is not a valid topic.
  EXPECT_EQ(RIRMessagingPubSub::addPrefixToTopic("news"), "/topics/news");
  EXPECT_EQ(RIRMessagingPubSub::addPrefixToTopic("/topics/news"), "/topics/news");
  EXPECT_EQ(RIRMessagingPubSub::removePrefixFromTopic("/topics/news"), "news");
  EXPECT_EQ(RIRMessagingPubSub::removePrefixFromTopic("news"), "news");
  EXPECT_TRUE(RIRMessagingPubSub::hasTopicsPrefix("/topics/"));
  EXPECT_FALSE(RIRMessagingPubSub::hasTopicsPrefix("topics/x"));
}

// --- the front against the fake -----------------------------------------------------------

class TopicFrontTest : public rcmtest::TokenTestFixture {
 protected:
  // A manager holding a check-in and a default token the fake issued.
  void SetUp() override {
    // The base SetUp must run first so the app and installations exist. installationID() then
    // waits for registration to finish before any test sends requests.
    TokenTestFixture::SetUp();
    manager = RIRMessagingTokenManager::initWithHeartbeatLogger(nullptr);
    manager->setRcmSenderID("123456789012");
    fid = installationID();
  }
  // Drops the front and the manager before the base TearDown drains the queue and resets the app.
  void TearDown() override {
    pubsub.reset();
    manager.reset();
    TokenTestFixture::TearDown();
  }
  // Asks the fake for a token for the sender with scope "*" and APNs options, then stores it as
  // the default token that the topic front reads.
  void obtainDefaultToken() {
    std::optional<std::string> token;
    manager->tokenWithAuthorizedEntity(
        "123456789012", "*", Dictionary{{"apns_token", Value::data(Bytes{1})}, {"apns_sandbox", Value(false)}},
        [&](std::optional<std::string> value, std::optional<platform::Error>) { token = value; });
    ASSERT_TRUE(runUntil([&] { return token.has_value(); }));
    manager->saveDefaultTokenInfoInKeychain(*token);
  }
  // Uses awaitError's default wait; the large-answer test calls it directly with 30 seconds
  // instead.
  std::optional<platform::Error> await(const std::function<void(RIRMessagingPubSub::Handler)>& start) {
    return testkit::awaitError(start);
  }

  std::shared_ptr<RIRMessagingTokenManager> manager;
  std::shared_ptr<RIRMessagingPubSub> pubsub;
  std::string fid;
};

// Without a token fetch there is no check-in, so subscribing fails with 501 before any request.
// The unsubscribe with a space in its name reports the invalid name, code 8, instead. Neither
// reaches the fake.
TEST_F(TopicFrontTest, SubscriptionsNeedACheckin) {
  pubsub = RIRMessagingPubSub::initWithTokenManager(manager);
  std::optional<platform::Error> error =
      await([&](auto handler) { pubsub->subscribeWithToken("t", "/topics/a", std::nullopt, handler); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 501);
  EXPECT_EQ(error->failureReason(),
            "Device ID and checkin info is not found. Will not proceed with subscription/unsubscription.");
  error = await([&](auto handler) { pubsub->unsubscribeWithToken("t", "bad name", std::nullopt, handler); });
  EXPECT_EQ(error->code, 8);
  EXPECT_EQ(error->failureReason(), "Invalid topic name : 'bad name' for unsubscription.");
  EXPECT_EQ(messagingService.count(Kind::Topic), 0u);
}

TEST_F(TopicFrontTest, TopicChangesPostTheirFormsAndReadTheAnswer) {
  obtainDefaultToken();
  pubsub = RIRMessagingPubSub::initWithTokenManager(manager);
  const std::string token = *manager->defaultRCMToken();
  // The topic's "%20" is itself form-encoded to "%2520" in the body, while the colon in the token
  // is left alone.
  EXPECT_EQ(await([&](auto handler) { pubsub->subscribeToTopic("/topics/news%20today", handler); }), std::nullopt);
  EXPECT_EQ(messagingService.subscriptions()[token], std::set<std::string>{"/topics/news%20today"});
  ASSERT_EQ(messagingService.count(Kind::Topic), 1u);
  testkit::RecordedRequest request = messagingService.requests(Kind::Topic).at(0);
  const std::string encodedToken = fid + ":APA91b-1";  // ":" stays as it is in a form value
  EXPECT_EQ(request.body, "sender=" + encodedToken + "&app=com.tavix.app&device=" + manager->deviceAuthID() +
                              "&app_ver=1.0&X-zcm.topic=/topics/news%2520today&X-scope=/topics/news%2520today");
  // The check-in's device ID and secret form the AidLogin credential; the info header carries the
  // manager's version string.
  EXPECT_EQ(request.header("Authorization"), "AidLogin " + manager->deviceAuthID() + ":" + manager->secretToken());
  EXPECT_EQ(request.header("info"), manager->versionInfo());
  EXPECT_TRUE(env.env.logged("[I-RCM004003] Successfully subscribed to topic /topics/news%20today"));

  EXPECT_EQ(await([&](auto handler) { pubsub->unsubscribeFromTopic("/topics/news%20today", handler); }), std::nullopt);
  EXPECT_TRUE(messagingService.subscriptions()[token].empty());
  // The unsubscribe body repeats the subscribe body for the same topic and only appends
  // "&delete=true", so cutting off the first body's length leaves just that suffix.
  EXPECT_EQ(messagingService.requests(Kind::Topic).at(1).body.substr(request.body.size()), "&delete=true");

  // status defaults to 200, so only the last case scripts a server error. Even its well-formed
  // "token=x" answer fails because of the 500 status.
  const struct {
    const char* answer;
    const char* reason;
    int status = 200;
  } answers[] = {
      {"", "Invalid registration response - zero length."},
      {"Error=TOO_MANY_TOPICS", "Invalid registration response :'Error=TOO_MANY_TOPICS'. It is missing 'token' field."},
      {"tokens=x", "Invalid registration response :'tokens=x'. It is missing 'token' field."},
      {"token=x", "The server answered with HTTP status 500.", 500}};
  // Each case scripts one answer and expects a code-0 error carrying the reason text.
  for (const auto& c : answers) {
    messagingService.script(Kind::Topic, {testkit::Answer::text(c.status, c.answer)});
    std::optional<platform::Error> error = await([&](auto handler) { pubsub->subscribeToTopic("/topics/x", handler); });
    ASSERT_TRUE(error) << c.answer;
    EXPECT_EQ(error->code, 0);
    EXPECT_EQ(error->failureReason(), c.reason);
  }
  EXPECT_TRUE(env.env.logged("[I-RCM004001] Failed to subscribe to topic /topics/x"));

  // Options that are not strings are logged and left out.
  EXPECT_EQ(await([&](auto handler) {
              // The integer value under "a" is logged and dropped; the string option is kept and
              // the subscribe still succeeds.
              pubsub->subscribeWithToken(token, "/topics/y", Dictionary{{"a", Value(1)}, {"b", Value("2")}}, handler);
            }),
            std::nullopt);
  EXPECT_TRUE(
      env.env.logged("[I-RCM009001] Invalid options passed to RIRMessagingPubSub with non-string keys or values."));
}

// An answer past the topic request's limit ends the request with -1103 to
// its caller (it is no failure to wait out); an answer within it that is no
// token quotes at most a KiB of itself in the error.
TEST_F(TopicFrontTest, LargeAnswersEndWithABoundedError) {
  obtainDefaultToken();
  pubsub = RIRMessagingPubSub::initWithTokenManager(manager);
  // A body of 5 << 20 bytes, past the limit, so the request ends with the URL length error rather
  // than a parsed answer. The 30-second wait allows for the large transfer.
  messagingService.script(Kind::Topic, {testkit::Answer::text(200, "Error=" + std::string(5 << 20, 'x'))});
  std::optional<platform::Error> error =
      testkit::awaitError([&](auto handler) { pubsub->subscribeToTopic("/topics/large", handler); }, 30);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, platform::URLError::kDataLengthExceedsMaximum);

  // One hundred bytes under the limit, so the answer is read and parsed; the reason then quotes
  // only a bounded excerpt of it.
  const std::string answer = "Error=" + std::string(RIRMessagingTopicOperation::kMaximumAnswerBytes - 100, 'y');
  messagingService.script(Kind::Topic, {testkit::Answer::text(200, answer)});
  error = await([&](auto handler) { pubsub->subscribeToTopic("/topics/wordy", handler); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 0);
  const std::string reason = error->failureReason().value_or("");
  // The extra 100 bytes allow for the fixed wording around the excerpt.
  EXPECT_LE(reason.size(), RIRMessagingErrors::kMaxAnswerExcerptBytes + 100);
  EXPECT_EQ(reason.substr(0, 40), "Invalid registration response :'Error=yy");
  EXPECT_TRUE(platform::Unicode::isValidUtf8(reason));
  // 1023 'a's plus the two-byte é: a 1024-byte cut would split the é. The excerpt therefore keeps
  // the 1023 bytes before it and adds an ellipsis, staying valid UTF-8.
  EXPECT_EQ(RIRMessagingErrors::answerExcerpt(std::string(1023, 'a') + "\xC3\xA9z"), std::string(1023, 'a') + "\u2026");
}

// Debug logging is on: the check-in secret and the registration token never
// reach the log; the message codes and the rest of each line stay.
TEST_F(TopicFrontTest, TheDebugLogShowsNoSecrets) {
  obtainDefaultToken();
  pubsub = RIRMessagingPubSub::initWithTokenManager(manager);
  ASSERT_EQ(await([&](auto handler) { pubsub->subscribeToTopic("/topics/news", handler); }), std::nullopt);
  // Due again, the check-in sends the secret it holds.
  manager->authService()->checkinPreferences()->setLastCheckinTimestampMillis(1);
  std::atomic<bool> checkedIn{false};
  manager->authService()->fetchCheckinInfoWithHandler(
      [&](std::shared_ptr<RIRMessagingCheckinPreferences>, std::optional<platform::Error>) { checkedIn = true; });
  ASSERT_TRUE(runUntil([&] { return checkedIn.load(); }));
  ASSERT_EQ(messagingService.count(Kind::Checkin), 2u);

  const std::string token = manager->defaultRCMToken().value_or("?");
  const std::string secret = manager->secretToken();
  ASSERT_FALSE(secret.empty());
  // Every captured line is searched for the raw token and secret, including debug lines from both
  // check-ins and the topic request.
  for (const std::string& text : env.env.texts()) {
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_TRUE(
      env.env.logged("[I-RCM034001] Token fetch successful, token: <redacted>, authorizedEntity: 123456789012, "
                     "scope:*"));
  EXPECT_TRUE(env.env.logged("[I-RCM017000] Topic subscription request: sender=<redacted>&app=com.tavix.app&device=" +
                             manager->deviceAuthID() + "&app_ver=1.0&X-zcm.topic=/topics/news&X-scope=/topics/news"));
  bool parameters = false;
  for (const std::string& text : env.env.texts()) {
    // The check-in parameter line must still show the fake's digest while its secret appears only
    // as <redacted>.
    parameters |= text.find("[I-RCM027006] Checkin parameters: ") != std::string::npos &&
                  text.find("<redacted>") != std::string::npos && text.find("digest-1") != std::string::npos;
  }
  EXPECT_TRUE(parameters);
}

TEST_F(TopicFrontTest, TheEndpointCanBeReplacedByTheEnvironment) {
  // By default the topic endpoint is the loopback server's /iid/register route, where the fake's
  // topic handler listens.
  EXPECT_EQ(RIRMessagingTopicOperation::topicEndpoint(), installationsService.url() + "/iid/register");
  env.vars.set("RCM_SERVER_ENDPOINT", std::string("http://127.0.0.1:9/elsewhere"));
  EXPECT_EQ(RIRMessagingTopicOperation::topicEndpoint(), "http://127.0.0.1:9/elsewhere");
  // An empty override counts as unset and restores the default endpoint.
  env.vars.set("RCM_SERVER_ENDPOINT", std::string(""));
  EXPECT_EQ(RIRMessagingTopicOperation::topicEndpoint(), installationsService.url() + "/iid/register");
}

TEST_F(TopicFrontTest, CancellingATopicOperationCompletesItOnce) {
  obtainDefaultToken();
  // The fake answers only after a one-second delay, leaving time to cancel while the request is
  // outstanding.
  messagingService.script(Kind::Topic, {testkit::Answer::text(200, "token=late").after(1)});
  std::vector<std::optional<platform::Error>> outcomes;
  std::mutex mutex;
  auto operation = std::make_shared<RIRMessagingTopicOperation>(
      "/topics/a", RIRMessagingTopicActionSubscribe, manager, Dictionary(), [&](std::optional<platform::Error> error) {
        std::lock_guard<std::mutex> lock(mutex);
        outcomes.push_back(error);
      });
  // A one-at-a-time queue runs the operation; runUntil confirms the request has reached the fake
  // before cancelling.
  platform::OperationQueue queue(1);
  queue.add(operation);
  ASSERT_TRUE(runUntil([&] { return messagingService.count(Kind::Topic) == 1; }));
  operation->cancel();
  // Pumps past the delayed answer so a second completion, if the late "token=late" produced one,
  // would be recorded too.
  runFor(1.3);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0]);
  // The only outcome is the cancellation error; the late successful answer adds nothing.
  EXPECT_EQ(outcomes[0]->code, 3005);
  EXPECT_EQ(outcomes[0]->failureReason(), "The topic operation is cancelled.");
}

TEST_F(TopicFrontTest, PendingTopicsSurviveARestartInTheirOrder) {
  // Without a token nothing is sent, so the three requests stay as three batches (subscribe,
  // unsubscribe, subscribe) in the saved list.
  pubsub = RIRMessagingPubSub::initWithTokenManager(manager);  // no token yet: nothing is sent
  pubsub->subscribeToTopic("/topics/a", nullptr);
  pubsub->unsubscribeFromTopic("/topics/b", nullptr);
  pubsub->subscribeToTopic("/topics/c", nullptr);
  runFor(0.2);
  EXPECT_EQ(messagingService.count(Kind::Topic), 0u);
  pubsub.reset();

  obtainDefaultToken();
  // The new front restores the saved batches from user defaults in their order.
  pubsub = RIRMessagingPubSub::initWithTokenManager(manager);
  ASSERT_EQ(pubsub->pendingTopicUpdates()->numberOfBatches(), 3u);
  // /topics/d has the same action as the last restored batch, so it joins /topics/c's batch.
  pubsub->subscribeToTopic("/topics/d", nullptr);
  ASSERT_TRUE(runUntil([&] { return messagingService.count(Kind::Topic) == 4; }));
  std::vector<std::string> sent;
  for (const auto& request : messagingService.requests(Kind::Topic)) {
    auto items = testkit::FakeMessagingService::formItems(request.body);
    // Form items tell each request apart: "delete" marks an unsubscribe, and X-zcm.topic names the
    // topic.
    sent.push_back((items.count("delete") ? "-" : "+") + items["X-zcm.topic"]);
  }
  // Batches go out in order; the topics of one batch ({c, d}) together.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 2),
            (std::vector<std::string>{"+/topics/a", "-/topics/b"}));
  // c and d go out together within one batch, so their relative order is not fixed and they are
  // compared as a set.
  EXPECT_EQ(std::set<std::string>(sent.begin() + 2, sent.end()), (std::set<std::string>{"+/topics/c", "+/topics/d"}));
  ASSERT_TRUE(runUntil([&] { return pubsub->pendingTopicUpdates()->numberOfBatches() == 0; }));

  // An unreadable archive starts an empty list.
  ZULUserDefaults::standardUserDefaults()->setObject(Value::data(Bytes{1, 2, 3}), kRIRMessagingPendingSubscriptionsKey);
  EXPECT_EQ(RIRMessagingPubSub::initWithTokenManager(manager)->pendingTopicUpdates()->numberOfBatches(), 0u);
  EXPECT_TRUE(env.env.logged("[I-RCM009005] Failed to unarchive topic list data"));
}

}  // namespace
