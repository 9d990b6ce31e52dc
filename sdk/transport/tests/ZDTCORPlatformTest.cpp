// The transport's console log, assertion reports and platform functions.
#include <gtest/gtest.h>

#include <any>
#include <functional>

#include "platform/runtime/ClassRegistry.h"
#include "platform/storage/FileSystem.h"
#include "sdk/transport/ZDTCORClock.h"
#include "sdk/transport/ZDTCORConsoleLogger.h"
#include "sdk/transport/ZDTCORPlatform.h"
#include "sdk/transport/ZDTCORProductData.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

namespace {

namespace fs = platform::fs;

// Exercises the transport's console log and assertion macros, its file and archive helpers, and
// its reachability predicates. LogCapture collects the written lines, the runtime ClassRegistry
// installs an assertion helper that replaces the assertion report, and TempHome provides a
// throwaway directory for the root and archive paths.
TEST(ZDTCORConsoleLoggerTest, LinesBelowTheConsoleLevelAreNotWrittenButAssertionsAlwaysAre) {
  testkit::LogCapture logs;
  // The console level is 4, so the debug line is dropped while the error-level line and the
  // assertion report are both written.
  ASSERT_EQ(ZDTCORConsoleLoggerLoggingLevel(), 4);
  ZDTCORLogDebug("routine");
  ZDTCORLog(ZDTCORMCETransformerDoesntImplementTransform, ZDTCORLoggingLevelErrors, "shown");
  bool continued = false;
  // A failed ZDTCORAssert returns false and logs a report instead of stopping, which the later
  // check of continued confirms.
  EXPECT_FALSE(ZDTCORAssert(false, "a report"));
  continued = true;
  EXPECT_TRUE(ZDTCORAssert(true, "never"));
  std::vector<std::string> lines = logs.texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[ZoruvuDataTransport][I-ZDTCOR001000] shown");
  // The assertion line puts the source location of the call in parentheses before the message.
  EXPECT_TRUE(lines[1].starts_with("[ZoruvuDataTransport][I-ZDTCOR001006] ("));
  EXPECT_TRUE(lines[1].find("ZDTCORPlatformTest.cpp:") != std::string::npos);
  EXPECT_TRUE(lines[1].ends_with(") : a report"));
  EXPECT_TRUE(continued);
  // Message codes format as I-ZDTCOR followed by the number padded to six digits, so 7 gives
  // I-ZDTCOR000007.
  EXPECT_EQ(ZDTCORMessageCodeEnumToString(7), "I-ZDTCOR000007");
}

TEST(ZDTCORConsoleLoggerTest, AnAssertHelperBlockRunsInsteadOfTheReport) {
  testkit::LogCapture logs;
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  int ran = 0;
  // The helper's class method assertionBlock returns a std::function inside std::any. While that
  // method is registered, ZDTCORAssert runs the function instead of logging.
  ASSERT_TRUE(registry.registerClass("ZDTCORAssertHelper"));
  registry.addMethod(
      "ZDTCORAssertHelper", "assertionBlock",
      [&ran](platform::Object*, const platform::Arguments&) {
        return std::any(std::function<void()>([&ran] { ++ran; }));
      },
      platform::MethodKind::Class);
  ZDTCORAssert(false, "replaced");
  // The class is removed right after use so that the shared registry doesn't affect assertions in
  // later tests.
  registry.removeClass("ZDTCORAssertHelper");
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(logs.count(), 0u);
}

TEST(ZDTCORPlatformTest, ArchivesAndFilesFollowTheirPathRules) {
  testkit::TempHome home;
  // Setting a testing root creates that directory, and passing nullopt afterwards goes back to the
  // default root.
  ZDTCORSetRootDirectoryForTesting(home.file("state"));
  EXPECT_EQ(ZDTCORRootDirectory(), home.file("state"));
  EXPECT_TRUE(fs::isDirectory(home.file("state")));
  ZDTCORSetRootDirectoryForTesting(std::nullopt);

  // An empty path is refused.
  EXPECT_FALSE(ZDTCORWriteDataToFile(platform::Bytes{1}, ""));
  std::optional<platform::Error> error;
  // The write creates the missing parent folders a/b, and the error out-parameter stays empty on
  // success.
  EXPECT_TRUE(ZDTCORWriteDataToFile(platform::Bytes{1, 2}, home.file("a/b/c"), &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(fs::readFile(home.file("a/b/c"), SIZE_MAX).valueOr({}), (platform::Bytes{1, 2}));

  ZDTCORProductData data(42);
  ZDTCORArchiveResult inMemory = ZDTCOREncodeArchive(data);
  ASSERT_TRUE(inMemory.data);
  EXPECT_FALSE(inMemory.error);
  // Encoding with a path writes the archive to disk and still returns the same bytes as the
  // in-memory encoding.
  ZDTCORArchiveResult onDisk = ZDTCOREncodeArchive(data, home.file("x/data"));
  EXPECT_EQ(onDisk.data, inMemory.data);
  auto decoded = ZDTCORDecodeArchiveAtPathAs<ZDTCORProductData>(home.file("x/data"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded.value()->productID(), 42);
  // The wrong class is refused.
  EXPECT_FALSE(ZDTCORDecodeArchiveAtPathAs<ZDTCORClock>(home.file("x/data")));
}

TEST(ZDTCORPlatformTest, ReachableMeansTheReachableBitWithoutConnectionRequired) {
  const struct {
    platform::ReachabilityFlags flags;
    bool reachable;
  } cases[] = {{0, false}, {2, true}, {6, false}, {4, false}, {0x2 | 0x8, true}};
  for (const auto& c : cases) EXPECT_EQ(ZDTCORReachabilityFlagsReachable(c.flags), c.reachable) << c.flags;
  EXPECT_FALSE(ZDTCORReachabilityFlagsContainWWAN(2));
  EXPECT_EQ(ZDTCORNetworkMobileSubTypeMessage(), 0);
}

}  // namespace
