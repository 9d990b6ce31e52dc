// sdk-probe's messaging subcommands against the fake messaging service, from
// a fresh home folder, as CI runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "platform/process/Task.h"
#include "testing/ProgramRun.h"
#include "testing/TempHome.h"
#include "testing/fakes/installations/FakeInstallationsService.h"
#include "testing/fakes/messaging/FakeMessagingService.h"

namespace {

using Kind = testkit::FakeMessagingService::Kind;

// Every run gets a fixed locale, the UTC time zone, the fake service URL and a keychain in the
// temporary home. Stored state therefore carries between the runs of one test.
class MessagingProbeTest : public ::testing::Test {
 protected:
  std::string environment() const {
    return "APP_SERVICES_URL='" + service.url() + "' APP_RESOURCES='" + testkit::binFolder() +
           "/../resources' APP_KEYCHAIN_ROOT='" + home.file("keychain") +
           "' APP_REACHABILITY=reachable LANGUAGE=en_US LC_ALL= LANG= TZ=UTC";
  }
  testkit::ProgramRun run(const std::string& arguments) {
    // Standard error from all runs of a test is appended to one file. The tests check only the
    // status and standard output.
    return testkit::runCommand(environment() + " '" + testkit::builtProgram("sdk-probe") + "' " + arguments + " 2>>'" +
                               home.file("stderr.txt") + "'");
  }

  // installations is declared before service, so it is built first. service is then given the
  // installations fake's server.
  testkit::TempHome home;
  testkit::FakeInstallationsService installations;
  testkit::FakeMessagingService service{installations.server()};
};

TEST_F(MessagingProbeTest, ChecksInOnceAndShowsWhatItStored) {
  // Before any check-in, the keychain entry is empty.
  EXPECT_EQ(run("checkin-stored").out, "=> keychain=\n");

  // The second check-in in the same run reuses the first, so the service counts a single request.
  testkit::ProgramRun first = run("checkin --device-token-hex 01ab checkin");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "=> ok 3987654321012345678\n=> ok 3987654321012345678\n");
  EXPECT_EQ(service.count(Kind::Checkin), 1u);

  testkit::ProgramRun stored = run("checkin-stored");
  EXPECT_EQ(stored.status, 0);
  // The last-check-in timestamp varies between runs, so only the lines before it are compared
  // exactly, and later lines are found by search.
  EXPECT_EQ(stored.out.substr(0, stored.out.find("=> ZMSInstanceIDLastCheckinTimestampKey=")),
            "=> keychain=3987654321012345678|8123456789012345678\n"
            "=> ZMSInstanceIDDeviceDataVersion=ddv-1\n"
            "=> ZMSInstanceIDDigestKey=digest-1\n");
  EXPECT_NE(
      stored.out.find("\n=> ZMSInstanceIDVersionInfo=vi-1\n=> ZMSInstanceIDZServicesData={\"shared_key\":\"1\"}\n"),
      std::string::npos)
      << stored.out;

  // A later run uses the stored check-in; --force makes a new device.
  EXPECT_EQ(run("checkin").out, "=> ok 3987654321012345678\n");
  EXPECT_EQ(service.count(Kind::Checkin), 1u);
  // --force checks in again despite the stored device, and both IDs move up by one.
  EXPECT_EQ(run("checkin --force").out, "=> ok 3987654321012345679\n");
  EXPECT_EQ(service.count(Kind::Checkin), 2u);
  // 52 is the length of the keychain line: 12 characters for "=> keychain=", 19 digits, the bar,
  // 19 digits and the newline.
  EXPECT_EQ(run("checkin-stored").out.substr(0, 52), "=> keychain=3987654321012345679|8123456789012345679\n");
}

TEST_F(MessagingProbeTest, ErrorsAndArgumentMistakes) {
  // The first answer is JSON holding only a security token, and the second is HTML that does not
  // parse as JSON. Service errors give exit status 1, while argument mistakes below give 2.
  service.script(Kind::Checkin, {testkit::Answer::json(200, R"({"security_token":1})"),
                                 testkit::Answer::text(200, "<html>busy</html>")});
  testkit::ProgramRun failed = run("checkin checkin");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "=> error com.zoruvu.rcm 7\n=> error NSCocoaErrorDomain 3840\n");
  // "xyz" is not hex, and the second call lacks the value entirely.
  EXPECT_EQ(run("checkin --device-token-hex xyz").status, 2);
  EXPECT_EQ(run("checkin --device-token-hex").status, 2);
}

}  // namespace

namespace {

TEST_F(MessagingProbeTest, TokensAreFetchedReusedAndDeleted) {
  // Without a device token, the token fetch is refused with error 505.
  testkit::ProgramRun refused = run("token");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "=> error 505 No APNS token specified before fetching RCM Token\n");

  testkit::ProgramRun fetched = run("token --device-token-hex 01ab token --device-token-hex 01ab");
  ASSERT_EQ(fetched.status, 0) << fetched.out;
  // Exactly one installation exists, and its ID prefixes every token line.
  ASSERT_EQ(installations.installations().size(), 1u);
  const std::string fid = installations.installations().begin()->first;
  const std::string line = "=> token=" + fid + ":APA91b-1\n";
  EXPECT_EQ(fetched.out, line + line);
  EXPECT_EQ(service.count(Kind::Register), 1u);  // the second one was fresh
  // The default sender appears in the form body of the registration.
  EXPECT_NE(service.requests(Kind::Register).at(0).body.find("&sender=470815926123&"), std::string::npos);

  // Another sender gets a new registration and the token APA91b-2.
  EXPECT_EQ(run("token --sender 42 --device-token-hex 01ab").out, "=> token=" + fid + ":APA91b-2\n");
  EXPECT_EQ(run("token --delete").out, "=> token=\n");
  EXPECT_EQ(service.tokens().size(), 1u);

  // A register answer of Error=RST gives error 2001 and exit status 1.
  service.script(Kind::Register, {testkit::Answer::text(200, "Error=RST")});
  testkit::ProgramRun reset = run("token --device-token-hex 02");
  EXPECT_EQ(reset.status, 1);
  EXPECT_EQ(reset.out, "=> error 2001 Identity is invalid. Server request identity reset.\n");
  // A single hex digit is refused as a device token, with status 2.
  EXPECT_EQ(run("token --device-token-hex 0").status, 2);
}

// Each launch starts messaging, which re-caches the stored default token
// before the push token is handed over: one token for all three.
TEST_F(MessagingProbeTest, ThreeLaunchesRegisterOnce) {
  // Each later launch must print exactly what the first one printed.
  std::string first;
  for (int launch = 0; launch < 3; ++launch) {
    testkit::ProgramRun fetched = run("token --device-token-hex 01ab");
    ASSERT_EQ(fetched.status, 0) << fetched.out;
    if (launch == 0) first = fetched.out;
    EXPECT_EQ(fetched.out, first);
  }
  EXPECT_EQ(service.count(Kind::Register), 1u);
}

// A subscription that was answered is off the saved list when the run ends:
// the next launch does not send it again.
TEST_F(MessagingProbeTest, EachTopicChangeReachesTheServiceOnceAcrossRelaunches) {
  // Once a subscribe has been answered, the next launch finds no pending topics.
  EXPECT_EQ(run("subscribe news").out, "=> ok\n");
  EXPECT_EQ(run("pending-topics").out, "");
  EXPECT_EQ(run("subscribe weather").out, "=> ok\n");
  std::map<std::string, int> sent;
  for (const testkit::RecordedRequest& request : service.requests(Kind::Topic)) {
    // Requests are counted by the X-zcm.topic form field of each topic request.
    ++sent[testkit::FakeMessagingService::formItems(request.body)["X-zcm.topic"]];
  }
  EXPECT_EQ(sent, (std::map<std::string, int>{{"/topics/news", 1}, {"/topics/weather", 1}}));
}

TEST_F(MessagingProbeTest, PendingTopicsWithoutAnyAreEmpty) {
  testkit::ProgramRun empty = run("pending-topics");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

}  // namespace

TEST_F(MessagingProbeTest, StartUpTopicsAndIncomingMessages) {
  // messaging-start lists what it created under the data home.
  testkit::ProgramRun started = run("messaging-start");
  EXPECT_EQ(started.status, 0);
  // The database keeps its journal, empty, between transactions.
  EXPECT_EQ(started.out,
            "=> Zoruvu/RirivuduInstanceID\n=> Zoruvu/RirivuduMessaging\n=> Zoruvu/RirivuduMessaging/rmq2.sqlite\n"
            "=> Zoruvu/RirivuduMessaging/rmq2.sqlite-journal\n");

  testkit::ProgramRun topics = run("subscribe news unsubscribe 'bad topic!'");
  // The invalid topic name fails with error 8, while the valid subscribe before it in the same run
  // still succeeds.
  EXPECT_EQ(topics.out, "=> ok\n=> error 8 Cannot parse topic name: 'bad topic!'. Will not unsubscribe.\n");
  bool subscribed = false;
  // Every token's subscriptions are searched, because the token value is not known here.
  for (const auto& [token, names] : service.subscriptions()) subscribed |= names.count("/topics/news") > 0;
  EXPECT_TRUE(subscribed);

  testkit::ProgramRun received =
      run("message-receive --user-info '{}' message-receive --user-info '{\"zcm.message_id\":\"m1\"}'");
  // A message without zcm.message_id gives status 0, and one with it gives status 1.
  EXPECT_EQ(received.out, "=> status=0\n=> status=1\n");
  testkit::ProgramRun wrong = run("message-receive --user-info '[1]'");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.out, "=> error: --user-info needs a JSON object\n");
}

TEST_F(MessagingProbeTest, DeliveryMetricsPrintTheLoggedPayload) {
  testkit::ProgramRun metrics = run(
      "delivery-metrics --user-info '{\"zoruvu.c.sender.id\":\"123\",\"zcm.message_id\":\"m\",\"zoruvu.c.fid\":\"f\","
      "\"aps\":{\"content-available\":1}}' --bundle-id com.x.y");
  EXPECT_EQ(metrics.status, 0);
  // These are the exact payload bytes the probe logs for this user info and bundle ID.
  EXPECT_EQ(metrics.out, "=> 0a17087b12016d1a0166200128023207636f6d2e782e796001\n");
  // With only a message ID, the metrics are not sent and the status is 1.
  testkit::ProgramRun missing = run("delivery-metrics --user-info '{\"zcm.message_id\":\"m\"}'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "=> error not sent\n");
}

// Children that rewrite the check-in file are killed at random points; the
// next process finds no temporary copy beside it, neither theirs nor one
// that an earlier crash left.
TEST_F(MessagingProbeTest, KilledCheckinWritesLeaveNoTemporaryFiles) {
  ASSERT_EQ(run("checkin").status, 0);
  const std::filesystem::path folder = home.dataHome() + "/com.tavix.app/Zoruvu/RirivuduInstanceID";
  ASSERT_TRUE(std::filesystem::exists(folder / "g-checkin.plist"));
  // The copy is given the check-in file's temporary name pattern and backdated one hour, so it
  // looks old, as a leftover of an earlier crash would.
  const std::filesystem::path leftover = folder / ".g-checkin.plist.Ab12Cd";
  std::ofstream(leftover) << "half a check-in";
  std::filesystem::last_write_time(leftover, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

  // The fixed seed makes the kill points repeat from run to run.
  std::mt19937 random(35);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    platform::Task child;
    child.setExecutablePath("/bin/sh");
    std::string rewrites;
    // 40 forced check-ins are far more than the 8 requests waited for at most, so each child is
    // still working when it is killed.
    for (int index = 0; index < 40; ++index) rewrites += " checkin --force";
    // exec replaces the shell, so the kill reaches sdk-probe itself.
    child.setArguments({"-c", environment() + " exec '" + testkit::builtProgram("sdk-probe") + "'" + rewrites});
    child.setStandardOutput(platform::Task::Output::discard);
    child.setStandardError(platform::Task::Output::discard);
    // Killed once it has sent 1 to 8 check-ins: while it writes, or about to.
    const size_t killAt = service.server().requestCount() + 1 + random() % 8;
    ASSERT_FALSE(child.launch());
    // If the wait times out, a failure is recorded, but the child is still killed and reaped.
    EXPECT_TRUE(service.server().waitForRequests(killAt, 60));
    child.kill();
    child.waitUntilExit();
  }

  testkit::ProgramRun started = run("messaging-start");
  EXPECT_EQ(started.status, 0);
  // The fresh run must list no temporary copy, and the aged leftover must be gone as well.
  EXPECT_EQ(started.out.find("/.g-checkin.plist."), std::string::npos) << started.out;
  EXPECT_FALSE(std::filesystem::exists(leftover));
}
