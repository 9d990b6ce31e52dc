// sdk-probe's network subcommands (reach, get, post) against a loopback server.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/LoopbackServer.h"
#include "testing/ProgramRun.h"
#include "testing/TempHome.h"

namespace {

// Also used for get and post. Reachability is forced to "reachable", standard error is dropped,
// and no resource folder is set.
testkit::ProgramRun runReachProbe(const std::string& arguments) {
  return testkit::runCommand("APP_REACHABILITY=reachable '" + testkit::builtProgram("sdk-probe") + "' " + arguments +
                             " 2>/dev/null");
}

// Traced: 0x6 is 0x2 plus connection-required, with neither 0x28 bit set, so it gives 1. 0x2E is
// 0x2 plus 0x4 plus 0x28, so it gives 2. A plain "2" reads the same as 0x2.
TEST(SdkProbeNetworkTest, ReachDerivesTheStatusFromTheFlagsWord) {
  // reachable 0x2; connection required 0x4 without on-demand/on-traffic 0x28 is not reachable.
  testkit::ProgramRun r = runReachProbe("reach 0x2 reach 0 reach 0x6 reach 0x2E reach 2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "=> 2\n=> 1\n=> 1\n=> 2\n=> 2\n");
}

TEST(SdkProbeNetworkTest, GetAndPostReportStatusBytesAndErrors) {
  testkit::TempHome home;
  // Only the routes registered below answer. The server keeps every request so the test can check
  // them after the runs.
  testkit::LoopbackServer server;
  server.on("GET", "/hello", testkit::Answer::text(200, "hello"));
  server.on("GET", "/moved", testkit::Answer::redirect(307, "/hello"));
  server.on("POST", "/upload", testkit::Answer::text(201, "ok"));
  const std::string body = home.file("body.txt");
  // Written before the cases run, because the post case reads this file as its request body.
  std::ofstream(body) << "payload";

  const struct {
    std::string arguments;
    std::string out;
    int status;
  } cases[] = {
      {"get " + server.url("/hello"), "=> status=200 bytes=5\n", 0},
      {"get " + server.url("/moved"), "=> status=307 bytes=0\n", 0},  // 307 is not followed
      {"post " + server.url("/upload") + " " + body, "=> status=201 bytes=2\n", 0},
      {"get ftp://127.0.0.1/x", "=> status=0 bytes=0\n=> error com.zul.network.ErrorDomain 1\n", 1},
  };
  // Each case is a separate probe process. The ftp case fails with exit 1 and still prints its
  // status line first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    testkit::ProgramRun r = runReachProbe(c.arguments);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
  // The POST body went out gzip-compressed and arrived whole.
  ASSERT_EQ(server.requests("/upload").size(), 1u);
  // Only the final POST body is checked. The earlier get cases do not touch /upload.
  EXPECT_EQ(server.requests("/upload")[0].body, "payload");
  EXPECT_EQ(server.requests("/upload")[0].header("Content-Encoding"), "gzip");
}

}  // namespace
