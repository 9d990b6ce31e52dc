// The token manager against the fake services: the push-token requirement,
// reuse of fresh tokens, the refresh notification, cancellation, push-token
// changes, the refresh policy, deletes and the fresh-install cleanup.
#include <gtest/gtest.h>

#include "platform/keychain/Keychain.h"
#include "platform/net/URLError.h"
#include "platform/notifications/NotificationCenter.h"
#include "sdk/messaging/RIRMessagingTokenManager.h"
#include "sdk/messaging/RIRMessagingUtilities.h"
#include "sdk/messaging/tests/TokenTestFixture.h"
#include "sdk/utilities/ZULUserDefaults.h"

namespace {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

constexpr const char* kSender = "123456789012";

// Each test builds its own manager through makeManager. SetUp subscribes to the refresh
// notification so that announcements land in the same events vector as handler calls, which lets
// tests check the order of the two.
class TokenManagerTest : public rcmtest::TokenTestFixture {
 protected:
  void SetUp() override {
    TokenTestFixture::SetUp();
    // The observer appends "refresh <description>", or "refresh nil" when the notification carries
    // no Value. DeletesAndTheFullReset relies on the nil form.
    refreshObserver = platform::NotificationCenter::defaultCenter().addObserver(
        kRIRMessagingRefreshTokenNotification, {}, [this](const platform::Notification& notification) {
          std::shared_ptr<Value> token = notification.object.as<Value>();
          events.push_back("refresh " + (token ? token->description() : std::string("nil")));
        });
  }
  void TearDown() override {
    // The observer lambda captures this, so it is removed first; no notification can then reach a
    // fixture that is being torn down.
    platform::NotificationCenter::defaultCenter().removeObserver(refreshObserver);
    // Releases the manager before the base fixture's teardown runs.
    manager.reset();
    TokenTestFixture::TearDown();
  }

  // The heartbeat logger is null. The sender and app ID set here are what the register body
  // carries: the test at 178 finds the app ID as "vod_app_id".
  std::shared_ptr<RIRMessagingTokenManager> makeManager() {
    auto made = RIRMessagingTokenManager::initWithHeartbeatLogger(nullptr);
    made->setRcmSenderID(kSender);
    made->setRirivuduAppID(std::string(sdktest::SdkTestEnvironment::kValidAppID));
    return made;
  }

  // Filled in by the completion handler. done tells runUntil that the handler has run.
  struct Outcome {
    std::optional<std::string> token;
    std::optional<platform::Error> error;
    bool done = false;
  };
  // Returns at once. The Outcome is shared so that the handler can still write it after this
  // returns. The handler also checks that it runs on the main thread and logs "handler <token>",
  // "handler error" or "handler none".
  std::shared_ptr<Outcome> startToken(const std::optional<Dictionary>& options, const std::string& scope = "*") {
    auto outcome = std::make_shared<Outcome>();
    manager->tokenWithAuthorizedEntity(
        kSender, scope, options,
        [this, outcome](std::optional<std::string> token, std::optional<platform::Error> error) {
          EXPECT_TRUE(platform::isMainThread());
          events.push_back("handler " + token.value_or(error ? "error" : "none"));
          outcome->token = std::move(token);
          outcome->error = std::move(error);
          outcome->done = true;
        });
    return outcome;
  }
  // This is the blocking form of startToken. It pumps until the handler has run and returns a copy
  // of what it got.
  Outcome token(const std::optional<Dictionary>& options, const std::string& scope = "*") {
    std::shared_ptr<Outcome> outcome = startToken(options, scope);
    EXPECT_TRUE(runUntil([&] { return outcome->done; }));
    return *outcome;
  }
  std::optional<platform::Error> await(const std::function<void(RIRMessagingTokenManager::ErrorHandler)>& start) {
    return testkit::awaitError(start);
  }
  // Builds token options carrying both keys. TokenTest shows that a dictionary without
  // "apns_sandbox", or with a non-data token, yields no push-token info.
  static Dictionary apns(Bytes token) {
    return Dictionary{{"apns_token", Value::data(std::move(token))}, {"apns_sandbox", Value(false)}};
  }

  std::shared_ptr<RIRMessagingTokenManager> manager = nullptr;
  std::vector<std::string> events;
  platform::ObserverToken refreshObserver;
};

TEST_F(TokenManagerTest, AFetchNeedsAPushToken) {
  manager = makeManager();
  // With no push token known, the request is refused before any network work. It fails with code
  // 505 and the reason checked below.
  Outcome refused = token(Dictionary());
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, 505);
  EXPECT_EQ(refused.error->failureReason(), "No APNS token specified before fetching RCM Token");
  EXPECT_TRUE(env.env.logged("[I-RCM002022] Declining request for RCM Token since no APNS Token specified"));
  // A null handler is only logged. The 0.1 s pump gives any stray async work time to run, and zero
  // installations requests shows that nothing started.
  manager->tokenWithAuthorizedEntity(kSender, "*", apns({1}), nullptr);
  EXPECT_TRUE(env.env.logged("[I-RCM023000] Invalid nil handler"));
  runFor(0.1);
  EXPECT_EQ(installationsService.server().requestCount(), 0u);

  // An empty scope is refused with code 503.
  Outcome noScope = token(apns({1}), "");
  ASSERT_TRUE(noScope.error);
  EXPECT_EQ(noScope.error->code, 503);
}

TEST_F(TokenManagerTest, TheDefaultTokenIsAnnouncedThenReusedWhileFresh) {
  manager = makeManager();
  const std::string fid = installationID();
  // The first fetch needs one check-in and one register. The refresh announcement comes before the
  // handler, so events holds them in that order.
  Outcome first = token(apns({0x01, 0xAB}));
  ASSERT_FALSE(first.error) << first.error->description();
  EXPECT_EQ(first.token, fid + ":APA91b-1");
  EXPECT_EQ(events, (std::vector<std::string>{"refresh " + fid + ":APA91b-1", "handler " + fid + ":APA91b-1"}));
  EXPECT_EQ(messagingService.count(Kind::Checkin), 1u);
  EXPECT_EQ(messagingService.count(Kind::Register), 1u);
  EXPECT_NE(messagingService.requests(Kind::Register).at(0).body.find("&vod_app_id=1:123456789012:ios:0123abcdef"),
            std::string::npos);
  std::shared_ptr<RIRMessagingTokenInfo> stored = manager->cachedTokenInfoWithAuthorizedEntity(kSender, "*");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token(), *first.token);

  // Fresh and for the same push token: no request.
  EXPECT_EQ(token(apns({0x01, 0xAB})).token, first.token);
  EXPECT_EQ(messagingService.count(Kind::Register), 1u);
  // Another push token asks again.
  EXPECT_EQ(token(apns({0x02})).token, first.token);
  EXPECT_EQ(messagingService.count(Kind::Register), 2u);
  EXPECT_EQ(manager->cachedTokenInfoWithAuthorizedEntity(kSender, "*")->APNSInfo()->deviceToken(), Bytes{0x02});

  // A token of another scope is no default token: no announcement.
  events.clear();
  // Only the "*" scope is announced, so this fetch leaves a single "handler" entry in events.
  ASSERT_TRUE(token(apns({0x02}), "scope-x").token);
  EXPECT_EQ(events.size(), 1u);
}

// A launch re-caches the stored default token before any push token is
// known; the next request with the push token it was issued for reuses it.
TEST_F(TokenManagerTest, ARelaunchReusesTheDefaultTokenForTheSamePushToken) {
  manager = makeManager();
  installationID();
  Outcome first = token(apns({0x01, 0xAB}));
  ASSERT_TRUE(first.token);

  // A new manager with nothing in memory stands for the next launch.
  // saveDefaultTokenInfoInKeychain re-caches the stored record together with the push token it was
  // issued for.
  manager = makeManager();  // the next launch: the stored records only
  manager->saveDefaultTokenInfoInKeychain(*first.token);
  std::shared_ptr<RIRMessagingTokenInfo> cached = manager->cachedTokenInfoWithAuthorizedEntity(kSender, "*");
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->APNSInfo() && cached->APNSInfo()->deviceToken() == (Bytes{0x01, 0xAB}));
  EXPECT_EQ(token(apns({0x01, 0xAB})).token, first.token);
  // The register count stays at 1, so the reuse sent nothing.
  EXPECT_EQ(messagingService.count(Kind::Register), 1u);
}

TEST_F(TokenManagerTest, ACancelledFetchIsAnErrorAndSavesNothing) {
  manager = makeManager();
  installationID();
  // The answer is held back 5 s, so the request is still out when stopAllTokenOperations runs.
  messagingService.script(Kind::Register, {testkit::Answer::text(200, "token=never").after(5)});
  std::shared_ptr<Outcome> outcome = startToken(apns({0x01}));
  // Waits until the request has reached the fake, so the cancel hits a running operation and not a
  // queued one.
  ASSERT_TRUE(runUntil([&] { return messagingService.count(Kind::Register) == 1; }));
  manager->stopAllTokenOperations();
  ASSERT_TRUE(runUntil([&] { return outcome->done; }));
  ASSERT_TRUE(outcome->error);
  EXPECT_TRUE(platform::URLError::isCancelled(*outcome->error));
  EXPECT_FALSE(outcome->token);
  // There is no "refresh" entry: a cancelled fetch announces nothing.
  EXPECT_EQ(events, std::vector<std::string>{"handler error"});
  EXPECT_EQ(manager->cachedTokenInfoWithAuthorizedEntity(kSender, "*"), nullptr);
}

TEST_F(TokenManagerTest, PushTokenChangesRefetchTheTokensMadeForAnother) {
  manager = makeManager();
  const std::string fid = installationID();
  // With "APNSTokenType" 2, the test expects the body item "apns_token=p_aa" and a non-sandbox
  // info. With type 1 below, it expects "s_bb".
  manager->setAPNSToken(Bytes{0xAA}, Dictionary{{"APNSTokenType", Value(2)}});
  ASSERT_TRUE(runUntil([&] { return manager->cachedTokenInfoWithAuthorizedEntity(kSender, "*") != nullptr; }));
  EXPECT_EQ(messagingService.count(Kind::Register), 1u);
  EXPECT_NE(messagingService.requests(Kind::Register).at(0).body.find("apns_token=p_aa"), std::string::npos);
  EXPECT_FALSE(manager->currentAPNSInfo()->isSandbox());

  // The same bytes again are ignored with a log, and a missing token is only logged. After the 0.2
  // s pump, no second register has gone out.
  manager->setAPNSToken(Bytes{0xAA}, Dictionary());
  EXPECT_TRUE(env.env.logged("[I-RCM023011] Trying to reset APNS token to the same value. Will return"));
  manager->setAPNSToken(std::nullopt, Dictionary());
  EXPECT_TRUE(env.env.logged("[I-RCM022002] Empty APNS token type"));
  runFor(0.2);
  EXPECT_EQ(messagingService.count(Kind::Register), 1u);

  // A sandbox token replaces it: the record is dropped and fetched again.
  manager->setAPNSToken(Bytes{0xBB}, Dictionary{{"APNSTokenType", Value(1)}});
  EXPECT_TRUE(env.env.logged("[I-RCM034011] Invalidating cached token for 123456789012 (*) due to APNs token change."));
  ASSERT_TRUE(runUntil([&] { return messagingService.count(Kind::Register) == 2; }));
  EXPECT_NE(messagingService.requests(Kind::Register).at(1).body.find("apns_token=s_bb"), std::string::npos);
  ASSERT_TRUE(runUntil([&] {
    auto info = manager->cachedTokenInfoWithAuthorizedEntity(kSender, "*");
    return info && info->APNSInfo() && info->APNSInfo()->deviceToken() == Bytes{0xBB};
  }));
}

TEST_F(TokenManagerTest, TheRefreshPolicyDropsStaleRecordsButKeepsTheDefault) {
  manager = makeManager();
  const std::string fid = installationID();
  // Stores the current locale so that the locale check cannot make any record stale. Only the
  // installation prefix of the token then decides.
  ZULUserDefaults::standardUserDefaults()->setObject(Value(RIRMessagingCurrentLocale()),
                                                     kRIRMessagingLocaleDefaultsKey);
  // Writes records straight into the token store, with no server round trip, and waits for the
  // save to finish.
  auto save = [&](const std::string& scope, const std::string& token) {
    auto info = std::make_shared<RIRMessagingTokenInfo>(kSender, scope, token, "1.0",
                                                        std::string(sdktest::SdkTestEnvironment::kValidAppID));
    testkit::awaitError([&](auto handler) { manager->tokenStore().saveTokenInfo(info, handler); });
  };
  // "elsewhere:" does not match the FID, so the default and "stale" records count as issued for
  // another installation. Only "fresh" matches.
  save("*", "elsewhere:default");
  save("stale", "elsewhere:other");
  save("fresh", fid + ":fresh");

  // Returns true here. The stale non-default record is dropped, while the default record is kept
  // even though it is stale. That leaves 2 of the 3 records.
  EXPECT_TRUE(manager->checkTokenRefreshPolicyWithIID(fid));
  EXPECT_TRUE(manager->cachedTokenInfoWithAuthorizedEntity(kSender, "*"));
  EXPECT_FALSE(manager->cachedTokenInfoWithAuthorizedEntity(kSender, "stale"));
  EXPECT_TRUE(manager->cachedTokenInfoWithAuthorizedEntity(kSender, "fresh"));
  EXPECT_EQ(manager->tokenStore().cachedTokenInfos().size(), 2u);

  // Once the default token carries this FID, the policy reports false.
  save("*", fid + ":default");
  EXPECT_FALSE(manager->checkTokenRefreshPolicyWithIID(fid));
}

TEST_F(TokenManagerTest, DeletesAndTheFullReset) {
  manager = makeManager();
  // Without a check-in nothing is sent.
  EXPECT_EQ(await([&](auto handler) { manager->deleteAllTokensWithHandler(handler); }), std::nullopt);
  EXPECT_EQ(messagingService.count(Kind::Register), 0u);

  const std::string fid = installationID();
  ASSERT_TRUE(token(apns({1})).token);
  ASSERT_TRUE(token(apns({1}), "other").token);
  manager->saveDefaultTokenInfoInKeychain(fid + ":APA91b-1");
  EXPECT_EQ(manager->defaultRCMToken(), fid + ":APA91b-1");

  // Deleting "other" drops its cached record and its registration on the fake, leaving 1 token
  // there.
  EXPECT_EQ(await([&](auto handler) { manager->deleteTokenWithAuthorizedEntity(kSender, "other", fid, handler); }),
            std::nullopt);
  EXPECT_FALSE(manager->cachedTokenInfoWithAuthorizedEntity(kSender, "other"));
  EXPECT_EQ(messagingService.tokens().size(), 1u);

  events.clear();
  // The full reset sends a delete with "sender=*". It clears the fake's tokens, the default token,
  // every cached record, and the check-in preferences and plist. It also announces "refresh nil".
  EXPECT_EQ(await([&](auto handler) { manager->deleteWithHandler(handler); }), std::nullopt);
  const std::string last = messagingService.requests(Kind::Register).back().body;
  EXPECT_NE(last.find("&delete=true&iid-operation=delete&sender=*&appid=" + fid), std::string::npos) << last;
  EXPECT_TRUE(messagingService.tokens().empty());
  EXPECT_FALSE(manager->defaultRCMToken());
  EXPECT_TRUE(manager->tokenStore().cachedTokenInfos().empty());
  EXPECT_EQ(events, std::vector<std::string>{"refresh nil"});
  EXPECT_FALSE(manager->authService()->checkinPreferences());
  EXPECT_FALSE(manager->authService()->hasCheckinPlist());
}

TEST_F(TokenManagerTest, AFreshInstallForgetsTheCheckinAndItsServerRegistrations) {
  // A check-in survives in the keychain while its plist is gone.
  manager = makeManager();
  installationID();
  ASSERT_TRUE(token(apns({1})).token);
  // Captures the device ID and secret before the manager goes, so that the delete sent later can
  // be matched against them.
  const std::string credentials = manager->deviceAuthID() + "|" + manager->secretToken();
  // Removing only the check-in plist leaves the check-in in the keychain, which the next manager
  // treats as a fresh install. The false result is asserted, the same convention createFolder uses
  // for createDirectory.
  ASSERT_FALSE(platform::fs::removeItem(
      rcmtest::MessagingTestEnvironment::supportPath("Zoruvu/RirivuduInstanceID/g-checkin.plist")));
  manager.reset();
  const size_t before = messagingService.count(Kind::Register);

  // Building the manager starts the cleanup by itself. The test waits for the log line of the
  // server-side delete.
  manager = makeManager();
  ASSERT_TRUE(runUntil([&] { return env.env.logged("[I-RCM034007] Successfully deleted ZCM server registrations"); }));
  EXPECT_TRUE(env.env.logged(
      "[I-RCM033002] Removed cached checkin preferences from Keychain because this is a fresh install."));
  ASSERT_EQ(messagingService.count(Kind::Register), before + 1);
  testkit::RecordedRequest request = messagingService.requests(Kind::Register).back();
  // The delete is signed with the old credentials, as "AidLogin <device>:<secret>", split back out
  // of the "|"-joined string.
  EXPECT_EQ(request.header("Authorization"), "AidLogin " + credentials.substr(0, credentials.find('|')) + ":" +
                                                 credentials.substr(credentials.find('|') + 1));
  EXPECT_NE(request.body.find("&delete=true"), std::string::npos);
  // The body carries "&delete=true" but no "sender=" item.
  EXPECT_EQ(request.body.find("sender="), std::string::npos);
  EXPECT_FALSE(manager->authService()->checkinPreferences());
}

TEST_F(TokenManagerTest, TokenChangesAndTheDefaultTokenShortcut) {
  const struct {
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool changed;
  } cases[] = {{std::nullopt, std::string(""), false},     {std::string(""), std::string(""), false},
               {std::string("a"), std::string("b"), true}, {std::string("a"), std::string("a"), false},
               {std::nullopt, std::string("a"), true},     {std::string("ab"), std::nullopt, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(RIRMessagingTokenManager::hasTokenChangedFromOldToken(c.before, c.after), c.changed)
        << c.before.value_or("nil") << " -> " << c.after.value_or("nil");
  }

  manager = makeManager();
  // With an empty sender, tokenAndRequestIfNotExist returns nullopt.
  manager->setRcmSenderID("");
  EXPECT_EQ(manager->tokenAndRequestIfNotExist(), std::nullopt);
  manager->setRcmSenderID(kSender);
  installationID();
  ASSERT_TRUE(token(apns({7})).token);
  // After a fetch, it returns the cached default token.
  EXPECT_EQ(manager->tokenAndRequestIfNotExist(), manager->cachedTokenInfoWithAuthorizedEntity(kSender, "*")->token());
}

}  // namespace
