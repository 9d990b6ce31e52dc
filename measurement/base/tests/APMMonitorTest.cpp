/*
 * Tests the monitor, which takes leveled reports, prints the loggable ones through an APMLogging
 * sink, samples the sampled-level ones into one stored health-monitor entry in its own defaults
 * suite, and hands that entry out for dispatch. Reports are handled on the monitor's queue, so
 * tests run an empty sync block on it (waitFor) before looking at printed lines or the stored
 * sample. Other tests cover the level tables, context encoding that hides values, message and key
 * formatting, migration of the stored sample out of the application's preferences, the launch
 * arguments and switches that set debug and verbose levels, and the exit drain.
 */
#include "measurement/base/APMMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measurement/base/APMASLLogger.h"
#include "measurement/base/APMError.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "platform/dispatch/ExitDrain.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/runtime/ClassRegistry.h"
#include "testing/VirtualClockFixture.h"

namespace {

using measurementtest::MeasurementTestEnvironment;
using measurementtest::ScriptedRandomSource;

// One recorded logMessage call.
struct Line {
  std::string message;
  std::string tag;
  int64_t code;
  int64_t level;
};

// Locks because reports reach logMessage on the monitor's queue while the test reads lines from
// its own thread.
class RecordingLogger : public APMLogging {
 public:
  void logMessage(const std::string& message, const std::string& logTag, int64_t messageCode,
                  int64_t logLevel) override {
    std::lock_guard lock(m_mutex);
    m_lines.push_back({message, logTag, messageCode, logLevel});
  }
  std::vector<Line> lines() {
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so callers never hold a view that the queue is still
    // appending to.
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<Line> m_lines;
};

class APMMonitorTest : public ::testing::Test {
 protected:
  std::shared_ptr<APMMonitor> makeMonitor() {
    // Starts at the Notice level with library version 120500, which shows up in keys as "_120500".
    std::shared_ptr<APMMonitor> monitor = APMMonitor::initWithLogLevel(APMLogLevel::Notice, logger, 120500);
    // Waits right after creation so that startup work on the queue, such as migration, is done
    // before the test looks at storage.
    waitFor(*monitor);
    return monitor;
  }
  static void waitFor(const APMMonitor& monitor) {
    // The empty sync block returns only after the blocks queued ahead of it, which is how tests
    // know that earlier reports have been handled.
    monitor.monitorQueue().sync([] {});
  }
  std::optional<platform::Array> storedSample() {
    return APMUserDefaults(std::string(APMMonitor::kMonitorSuiteName)).arrayForKey(APMMonitor::kHealthMonitorKey);
  }

  MeasurementTestEnvironment env;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

TEST(APMMonitorLevels, TableOfDescriptionsSilenceSamplingAndSinkLevels) {
  struct Row {
    int64_t level;
    const char* description;  // nullptr for none
    bool silent;
    bool monitorable;
    ZULLoggerLevel sinkLevel;
  };
  // Levels 0–2 are errors and 3–5 warnings. Within each group the second and third are sampled and
  // the third is silent. 6 is notice, 7 debug, and 8 has no description. The out-of-range 9 and -1
  // count as silent and sampled and go to the sink at 4.
  const Row rows[] = {
      {0, "ERROR", false, false, 3},   {1, "ERROR", false, true, 3},   {2, "ERROR", true, true, 3},
      {3, "WARNING", false, false, 4}, {4, "WARNING", false, true, 4}, {5, "WARNING", true, true, 4},
      {6, "NOTICE", false, false, 5},  {7, "DEBUG", false, false, 7},  {8, nullptr, false, false, 7},
      {9, nullptr, true, true, 4},     {-1, nullptr, true, true, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    std::optional<std::string> description = APMMonitor::logLevelDescriptionFromLogLevel(row.level);
    EXPECT_EQ(description.has_value(), row.description != nullptr);
    // Compared only when both are present, so a failed presence check does not go on to
    // dereference an empty optional.
    if (row.description != nullptr && description) {
      EXPECT_EQ(*description, row.description);
    }
    EXPECT_EQ(APMMonitor::isSilentLevel(row.level), row.silent);
    EXPECT_EQ(APMMonitor::isMonitorableLevel(row.level), row.monitorable);
    EXPECT_EQ(APMASLLogger::ZULLoggerLevelFromLogLevel(row.level), row.sinkLevel);
  }
}

TEST(APMMonitorEncoding, ContextObjectsHideTheirValues) {
  struct Row {
    APMLogContext context;
    const char* encoded;
  };
  // Integers with magnitude under 100 are shown exactly; larger ones become the range of numbers
  // with the same digit count, for example 1234 gives "1000...9999", including at INT64_MIN.
  // Doubles are truncated (2.75 gives "2") and booleans become digits. Any string gives "-",
  // exceptions give their name, errors give their domain (or "-" when it is empty), and arrays and
  // objects give "?".
  const Row rows[] = {
      {APMLogContext(0), "0"},
      {APMLogContext(99), "99"},
      {APMLogContext(-99), "-99"},
      {APMLogContext(100), "100...999"},
      {APMLogContext(-100), "-999...-100"},
      {APMLogContext(1234), "1000...9999"},
      {APMLogContext(-1234), "-9999...-1000"},
      {APMLogContext(999999999999999999LL), "100000000000000000...999999999999999999"},
      {APMLogContext(INT64_MAX), "1000000000000000000...9999999999999999999"},
      {APMLogContext(INT64_MIN), "-9999999999999999999...-1000000000000000000"},
      {APMLogContext(2.75), "2"},
      {APMLogContext(true), "1"},
      {APMLogContext("secret"), "-"},
      {APMLogContext(""), "-"},
      {APMLogContext(), ""},
      {APMLogContext(platform::Exception("NSRangeException", "out of range")), "NSRangeException"},
      {APMLogContext(platform::Error("SomeDomain", 4)), "SomeDomain"},
      {APMLogContext(platform::Error("", 4)), "-"},
      {APMLogContext(platform::Value::array({1})), "?"},
      {APMLogContext::object("an event"), "?"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(APMMonitor::encodedStringWithContextObject(row.context), row.encoded) << row.context.description();
  }
  EXPECT_EQ(APMMonitor::encodedStringWithContextArray({}, false), "");
  // Pieces are joined with "," or, with the flag set, ", "; a null context gives an empty piece,
  // hence the trailing comma.
  EXPECT_EQ(APMMonitor::encodedStringWithContextArray({"a", 1234, nullptr}, false), "-,1000...9999,");
  EXPECT_EQ(APMMonitor::encodedStringWithContextArray({"a", 1234}, true), "-, 1000...9999");
}

TEST(APMMonitorEncoding, ConsoleLinesAndKeys) {
  // A missing message and an empty one each get a fixed text instead.
  EXPECT_EQ(APMMonitor::stringWithLogMessage(std::nullopt, 1, {}, false), "(Message was nil)");
  EXPECT_EQ(APMMonitor::stringWithLogMessage("", 1, {}, false), "(Message was empty)");
  EXPECT_EQ(APMMonitor::stringWithLogMessage("Plain", 1, {}, true), "Plain");
  // With the last flag true, contexts are encoded as above and follow the message after ": "; with
  // no contexts, no colon is added.
  EXPECT_EQ(APMMonitor::stringWithLogMessage("Failed", 1, {"name", 1234, nullptr}, true), "Failed: -, 1000...9999, ");
  // With the flag false, the real values are shown: null as "(nil)", an exception as its name and
  // reason, an object as its description.
  EXPECT_EQ(
      APMMonitor::stringWithLogMessage(
          "Failed", 1,
          {"name", 1234, nullptr, platform::Exception("Boom", "it broke"), APMLogContext::object("<thing>")}, false),
      "Failed: name, 1234, (nil), Boom: it broke, <thing>");

  // The key is "1", then a letter for the level (E for 1, W for 4, ? for the unknown 12), then
  // "_", the library version, ":" and the message.
  EXPECT_EQ(APMMonitor::monitoringDataKeyWithMessage("Failed", 1, 120500), "1E_120500:Failed");
  EXPECT_EQ(APMMonitor::monitoringDataKeyWithMessage("Slow", 4, 120500), "1W_120500:Slow");
  EXPECT_EQ(APMMonitor::monitoringDataKeyWithMessage("Odd", 12, 7), "1?_7:Odd");
  // A dispatch parameter is count:key:context, and the context part is left out when it is empty.
  EXPECT_EQ(APMMonitoringSampledData::monitoringURLParamWithKey("1E_120500:Failed", 3, "-,1000...9999"),
            "3:1E_120500:Failed:-,1000...9999");
  EXPECT_EQ(APMMonitoringSampledData::monitoringURLParamWithKey("1E_120500:Failed", 3, ""), "3:1E_120500:Failed");
  EXPECT_EQ(APMMonitor::lastAPMSymbolFromException(nullptr), std::nullopt);
}

TEST_F(APMMonitorTest, TheReportObserverHearsEveryReportBeforeFiltering) {
  std::shared_ptr<APMMonitor> monitor = makeMonitor();
  std::vector<std::string> heard;
  // The observer gets level, code and message before any level filter, so even a verbose-only
  // report is heard.
  monitor->setReportObserver([&heard](int64_t level, int64_t code, const std::string& message) {
    heard.push_back(std::to_string(level) + "/" + std::to_string(code) + " " + message);
  });
  monitor->logWithLevel(APMLogLevel::Verbose, 4, "verbose only");
  monitor->logWithLevel(APMLogLevel::WarningSampledSilent, 9, "silent", 1);
  // A missing message reaches the observer as an empty string, hence "1/10 " in the expected list.
  monitor->logWithLevel(APMLogLevel::ErrorSampled, 10, std::nullopt);
  monitor->setReportObserver(nullptr);
  // Once the observer is removed, reports are no longer heard.
  monitor->logWithLevel(APMLogLevel::Error, 11, "after removal");
  waitFor(*monitor);
  EXPECT_EQ(heard, (std::vector<std::string>{"8/4 verbose only", "5/9 silent", "1/10 "}));
}

TEST_F(APMMonitorTest, ReportsReachTheSinkOrTheSampleByLevel) {
  std::shared_ptr<APMMonitor> monitor = makeMonitor();
  monitor->setLogTag("<Tag>");
  // At the Notice level, level 0 prints its context after ": " but is not sampled; level 2 is
  // sampled but silent; debug and verbose print nothing.
  monitor->logWithLevel(APMLogLevel::Error, 1, "printed, not sampled", 5);
  monitor->logWithLevel(APMLogLevel::ErrorSampledSilent, 2, "sampled, silent");
  monitor->logWithLevel(APMLogLevel::Debug, 3, "debug, not loggable at the default level");
  monitor->logWithLevel(APMLogLevel::Verbose, 4, "verbose only");
  monitor->logWithLevel(APMLogLevel::WarningSampled, 5, "printed and sampled", "x", 1234);
  waitFor(*monitor);
  std::vector<Line> lines = logger->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "printed, not sampled: 5");
  EXPECT_EQ(lines[0].tag, "<Tag>");
  EXPECT_EQ(lines[0].code, 1);
  EXPECT_EQ(lines[0].level, 0);
  EXPECT_EQ(lines[1].message, "printed and sampled: x, 1234");
  std::optional<platform::Array> sample = storedSample();
  ASSERT_TRUE(sample);
  // Index 1 of the stored entry is the number of sampled reports seen, here those at levels 2 and
  // 4.
  EXPECT_EQ((*sample)[1].longLongValue(), 2);  // the level-2 and level-4 reports only

  // Raising the shared logger to debug lets debug reports print, while verbose ones are still
  // dropped.
  ZULLogSetLevel(ZULLoggerLevelDebug);
  monitor->logWithLevel(APMLogLevel::Debug, 6, "debug now loggable");
  monitor->logWithLevel(APMLogLevel::Verbose, 7, "still dropped");
  waitFor(*monitor);
  EXPECT_EQ(logger->lines().size(), 3u);
}

// A context that counts how often a report turns it into a value.
struct CountedContext {
  // Each conversion to a value adds one to the counter the test owns.
  int* made;
  operator platform::Value() const {
    ++*made;
    return platform::Value("counted");
  }
};

// A report with a literal message makes its contexts only for a reader: the
// console or sample at its level, or an observer (which still hears every
// report).
TEST_F(APMMonitorTest, ContextsAreMadeOnlyForAReader) {
  std::shared_ptr<APMMonitor> monitor = makeMonitor();
  std::vector<std::string> heard;
  struct Case {
    APMLogLevel level;
    bool observed;
    int made;
    size_t lines;
  };
  // Each step gives the count of contexts made for that report and the total printed lines so far:
  // debug and verbose reports with no reader make none, an error makes both and prints, and an
  // observed debug report makes both without printing.
  for (const Case& step : {Case{APMLogLevel::Debug, false, 0, 0}, Case{APMLogLevel::Verbose, false, 0, 0},
                           Case{APMLogLevel::Error, false, 2, 1}, Case{APMLogLevel::Debug, true, 2, 1}}) {
    SCOPED_TRACE(static_cast<int>(step.level));
    if (step.observed) {
      // The observer is installed only for the observed step and removed right after its report,
      // so it hears exactly one message.
      monitor->setReportObserver([&heard](int64_t, int64_t, const std::string& message) { heard.push_back(message); });
    }
    int made = 0;
    monitor->logWithLevel(step.level, 30, "counted report", CountedContext{&made}, CountedContext{&made});
    monitor->setReportObserver(nullptr);
    waitFor(*monitor);
    EXPECT_EQ(made, step.made);
    EXPECT_EQ(logger->lines().size(), step.lines);
  }
  EXPECT_EQ(heard, std::vector<std::string>{"counted report"});
  EXPECT_EQ(logger->lines().back().message, "counted report: counted, counted");
}

TEST_F(APMMonitorTest, SamplingKeepsAUniformChoiceAndAppendsErrorContexts) {
  // The scripted random source answers 0 and then 1, and records the bound of each request.
  auto random = std::make_shared<ScriptedRandomSource>(std::vector<uint32_t>{0, 1});
  platform::RandomSource::setCurrent(random);
  std::shared_ptr<APMMonitor> monitor = makeMonitor();
  monitor->logWithLevel(APMLogLevel::ErrorSampled, 10, "First", 1234);
  platform::Error error = apm_errorWithCode(3, "Database failed", "db_ctx");
  // An error from apm_errorWithCode contributes its domain and its context value; the other error
  // contributes only its domain, and its own context value "no" does not appear.
  monitor->logWithLevel(APMLogLevel::ErrorSampled, 11, "Second", error,
                        platform::Error("OtherDomain", 2, {{kAPMMonitorContextKey, "no"}}));
  monitor->logWithLevel(APMLogLevel::WarningSampledSilent, 12, "Third");
  waitFor(*monitor);
  // The bounds 2 and 3 are the running counts of sampled reports after the first, which is kept
  // without a draw. The draw of 0 at bound 2 replaces the entry with the second report; the draw
  // of 1 at bound 3 keeps it, so the key is that of "Second" while the count reaches 3.
  EXPECT_EQ(random->bounds(), (std::vector<uint32_t>{2, 3}));
  std::optional<platform::Array> sample = storedSample();
  ASSERT_TRUE(sample);
  ASSERT_EQ(sample->size(), 4u);
  // The stored entry is [context, count, key, date].
  EXPECT_EQ((*sample)[0], platform::Value("com.zoruvu.vod.measurement.ErrorDomain,OtherDomain,db_ctx"));
  EXPECT_EQ((*sample)[1].longLongValue(), 3);
  EXPECT_EQ((*sample)[2], platform::Value("1E_120500:Second"));
  EXPECT_TRUE((*sample)[3].isDate());
}

// The sample is saved on the monitor's queue: a normal exit waits for that
// queue, so a report made just before it is in the suite's file afterwards.
TEST_F(APMMonitorTest, TheExitDrainWaitsForTheSampleToBeSaved) {
  std::shared_ptr<APMMonitor> monitor = makeMonitor();
  platform::Semaphore gate;
  // Holds the queue for up to 60 s, so the report below is still pending when the drain starts.
  monitor->monitorQueue().async([gate] { (void)gate.wait(60); });
  monitor->logWithLevel(APMLogLevel::ErrorSampled, 10, "Failed");
  // Releases the queue after 200 ms, while the drain is already waiting.
  std::thread opener([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.signal();
  });
  // The drain must wait for the monitor's queue to save the sample; the suite's file is read
  // straight afterwards to prove it was written.
  EXPECT_TRUE(platform::ExitDrain::drain(60));
  platform::Result<platform::Dictionary> suite =
      platform::PropertyList::readDictionary(platform::UserDefaults::suite(APMMonitor::kMonitorSuiteName)->filePath());
  // Joined only after the file is read, so the read happens while the drain result is fresh and
  // the helper thread has finished its signal.
  opener.join();
  ASSERT_TRUE(suite) << suite.error().description();
  EXPECT_TRUE(suite->contains(APMMonitor::kHealthMonitorKey));
}

class APMMonitorDispatchTest : public testkit::VirtualClockFixture {
 protected:
  MeasurementTestEnvironment env;
};

TEST_F(APMMonitorDispatchTest, YoungEntriesStayOldOnesLeaveOnce) {
  std::shared_ptr<APMMonitor> monitor =
      APMMonitor::initWithLogLevel(APMLogLevel::Notice, std::make_shared<RecordingLogger>(), 120500);
  // With no entry, a reference time of 0 or one 30 s ago yields nothing, while one more than 60 s
  // away in either direction yields the empty "0:".
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(60, 0), std::nullopt);
  const double now = clock->now();
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(60, now - 30), std::nullopt);
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(60, now - 61), "0:");
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(60, now + 61), "0:");

  monitor->logWithLevel(APMLogLevel::ErrorSampled, 10, "Failed", 1234);
  // The entry takes its time from the clock on the queue, so the sync must run before the clock is
  // moved.
  monitor->monitorQueue().sync([] {});  // the entry is made on the queue, at its time
  clock->advance(30);
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(60, 0), std::nullopt);
  clock->advance(31);
  // After 61 s the entry is older than the 60 s period and goes out once as count:key:context; the
  // next call finds nothing.
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(60, 0), "1:1E_120500:Failed:1000...9999");
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(60, 0), std::nullopt);
}

TEST_F(APMMonitorTest, StoredSamplesOfTheWrongShapeAreDiscarded) {
  APMUserDefaults suite{std::string(APMMonitor::kMonitorSuiteName)};
  // Migration state 2 means the monitor reads only its own suite.
  suite.setInteger(2, APMMonitor::kMigrationStateKey);
  // One entry has only three elements, one has a string count, one has a number where the date
  // belongs; each is dropped.
  const platform::Value bad[] = {
      platform::Value::array({"ctx", 1, "key"}),
      platform::Value::array({"ctx", "1", "key", platform::Value::date(5)}),
      platform::Value::array({"ctx", 1, "key", 5}),
  };
  for (const platform::Value& entry : bad) {
    suite.setObject(entry, APMMonitor::kHealthMonitorKey);
    std::shared_ptr<APMMonitor> monitor = makeMonitor();
    // A period of -1 lets the well-formed entry below go out, so these empty results come from
    // shape alone.
    EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(-1, 0), std::nullopt) << entry.description();
  }
  suite.setObject(platform::Value::array({"ctx", 4, "1E_1:Old", platform::Value::date(5)}),
                  APMMonitor::kHealthMonitorKey);
  EXPECT_EQ(makeMonitor()->monitoringDataForDispatchWithSamplePeriod(-1, 0), "4:1E_1:Old:ctx");
}

TEST_F(APMMonitorTest, MigrationFromEachState) {
  std::shared_ptr<APMUserDefaults> application = APMUserDefaults::sharedUserDefaults();
  APMUserDefaults suite{std::string(APMMonitor::kMonitorSuiteName)};
  const platform::Value oldSample = platform::Value::array({"old", 2, "1E_1:Old", platform::Value::date(5)});
  const platform::Value newSample = platform::Value::array({"new", 3, "1E_1:New", platform::Value::date(6)});

  // State 0 (the shared monitor may have migrated this home already), sample
  // only in the application's preferences: copied, then removed there.
  suite.removeObjectForKey(APMMonitor::kMigrationStateKey);
  application->setObject(oldSample, APMMonitor::kHealthMonitorKey);
  // Migration runs when the monitor is created, before makeMonitor returns.
  makeMonitor();
  EXPECT_EQ(suite.objectForKey(APMMonitor::kHealthMonitorKey), oldSample);
  EXPECT_EQ(application->objectForKey(APMMonitor::kHealthMonitorKey), std::nullopt);
  EXPECT_EQ(suite.integerForKey(APMMonitor::kMigrationStateKey), 2);

  // State 0 with a sample in both: the suite's own wins.
  suite.removeObjectForKey(APMMonitor::kMigrationStateKey);
  suite.setObject(newSample, APMMonitor::kHealthMonitorKey);
  application->setObject(oldSample, APMMonitor::kHealthMonitorKey);
  makeMonitor();
  EXPECT_EQ(suite.objectForKey(APMMonitor::kHealthMonitorKey), newSample);
  EXPECT_EQ(application->objectForKey(APMMonitor::kHealthMonitorKey), std::nullopt);

  // State 1: the application's copy is removed without being read.
  suite.setInteger(1, APMMonitor::kMigrationStateKey);
  application->setObject(oldSample, APMMonitor::kHealthMonitorKey);
  makeMonitor();
  EXPECT_EQ(suite.objectForKey(APMMonitor::kHealthMonitorKey), newSample);
  EXPECT_EQ(application->objectForKey(APMMonitor::kHealthMonitorKey), std::nullopt);
  EXPECT_EQ(suite.integerForKey(APMMonitor::kMigrationStateKey), 2);

  // State 2: the application's preferences are never read again.
  application->setObject(oldSample, APMMonitor::kHealthMonitorKey);
  makeMonitor();
  EXPECT_EQ(application->objectForKey(APMMonitor::kHealthMonitorKey), oldSample);
  EXPECT_EQ(suite.objectForKey(APMMonitor::kHealthMonitorKey), newSample);
}

TEST_F(APMMonitorTest, LaunchArgumentsAndStoredSwitches) {
  struct Row {
    std::vector<std::string> arguments;
    bool storedDebug;
    bool fromAppStore;
    bool debug;
    bool verbose;
    int64_t level;
    ZULLoggerLevel sharedLevel;
  };
  // No arguments give level 6 and shared level 5. A debug argument gives 7/7, and verbose on top
  // gives 8. A "-no" argument cancels the debug one. A stored debug switch turns debug on unless a
  // disabling argument is given. From the store, debug is never on, yet a stored switch is left in
  // place.
  const Row rows[] = {
      {{}, false, false, false, false, 6, 5},
      {{"-APMAnalyticsDebugEnabled"}, false, false, true, false, 7, 7},
      {{"-ROZAdavurudoDebugEnabled", "-APMAnalyticsVerboseLoggingEnabled"}, false, false, true, true, 8, 7},
      {{"-ROZAdavurudoDebugEnabled", "-noAPMAnalyticsDebugEnabled"}, false, false, false, false, 6, 5},
      {{}, true, false, true, false, 7, 7},
      {{"-RIRDebugDisabled"}, true, false, false, false, 6, 5},
      {{"-ROZAdavurudoDebugEnabled"}, true, true, false, false, 6, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.empty() ? std::string("no arguments") : row.arguments[0]);
    // The shared logger and stored switches are reset each row, and verbose logging is turned off
    // at the end, so rows do not affect each other.
    ZULLogResetForTesting();
    env.setLaunchArguments(row.arguments);
    ZULAppEnvironmentUtil::setFromAppStoreForTesting(row.fromAppStore);
    if (row.storedDebug) APMUserDefaults::sharedUserDefaults()->setBool(true, APMMonitor::kDebugModeKey);
    std::shared_ptr<APMMonitor> monitor = makeMonitor();
    EXPECT_EQ(monitor->isDebugModeAllowed(), !row.fromAppStore);
    EXPECT_EQ(monitor->isDebugModeEnabled(), row.debug);
    EXPECT_EQ(monitor->isVerboseLoggingEnabled(), row.verbose);
    EXPECT_EQ(monitor->logLevel(), row.level);
    EXPECT_EQ(ZULLogGetLevel(), row.sharedLevel);
    EXPECT_EQ(APMUserDefaults::sharedUserDefaults()->boolForKey(APMMonitor::kDebugModeKey),
              row.debug || (row.storedDebug && row.fromAppStore));
    monitor->setVerboseLoggingEnabled(false);
    APMUserDefaults::sharedUserDefaults()->clearAllData();
  }
}

TEST_F(APMMonitorTest, DeferringToTheCoreLoggerLeavesItsLevelAlone) {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  // Registered only if no class of that name exists, and removed at the end only in that case.
  const bool registered = registry.registerClass("RIRConfiguration");
  env.setLaunchArguments({"-RIRDebugEnabled"});
  std::shared_ptr<APMMonitor> monitor = makeMonitor();
  EXPECT_TRUE(monitor->deferToRIRLogger());
  EXPECT_TRUE(monitor->isDebugModeEnabled());
  // While deferring, debug mode is on but the shared logger stays at Notice.
  EXPECT_EQ(ZULLogGetLevel(), ZULLoggerLevelNotice);
  if (registered) registry.removeClass("RIRConfiguration");
}

TEST_F(APMMonitorTest, SwitchesSetLevelsAndPreferences) {
  std::shared_ptr<APMMonitor> monitor = makeMonitor();
  monitor->setDebugModeEnabled(true);
  monitor->setVerboseLoggingEnabled(true);
  EXPECT_EQ(monitor->logLevel(), 8);
  monitor->setVerboseLoggingEnabled(false);
  EXPECT_EQ(monitor->logLevel(), 7);
  EXPECT_EQ(ZULLogGetLevel(), ZULLoggerLevelDebug);
  monitor->setDebugModeEnabled(false);
  EXPECT_EQ(monitor->logLevel(), 6);
  EXPECT_EQ(ZULLogGetLevel(), ZULLoggerLevelNotice);
  // Turning debug mode off removes the stored switch entirely rather than storing false.
  EXPECT_FALSE(APMUserDefaults::sharedUserDefaults()->objectForKey(APMMonitor::kDebugModeKey));

  monitor->setSZTMDebugModeEnabled(true);
  EXPECT_TRUE(monitor->isDebugModeEnabled());
  waitFor(*monitor);
  ASSERT_FALSE(logger->lines().empty());
  // Turning the SZTM switch on reports code 24006 through the sink.
  EXPECT_EQ(logger->lines().back().code, 24006);
  EXPECT_EQ(logger->lines().back().message, "SZTM debug mode is on");
  monitor->setSZTMDebugModeEnabled(false);
  EXPECT_EQ(monitor->logLevel(), 6);
  EXPECT_EQ(ZULLogGetLevel(), ZULLoggerLevelNotice);

  // A store installation allows no debug mode, except the sZTM switch.
  ZULAppEnvironmentUtil::setFromAppStoreForTesting(true);
  std::shared_ptr<APMMonitor> store = makeMonitor();
  store->setDebugModeEnabled(true);
  EXPECT_FALSE(store->isDebugModeEnabled());
  EXPECT_EQ(store->logLevel(), 6);
  store->setSZTMDebugModeEnabled(true);
  EXPECT_TRUE(store->isDebugModeEnabled());
  EXPECT_EQ(store->logLevel(), 7);
}

TEST_F(APMMonitorTest, ClearMonitoringDataEmptiesTheSample) {
  std::shared_ptr<APMMonitor> monitor = makeMonitor();
  monitor->setDebugModeEnabled(true);
  monitor->logWithLevel(APMLogLevel::ErrorSampled, 1, "Failed");
  // Clearing removes the stored sample, the stored debug switch and anything waiting for dispatch.
  monitor->clearMonitoringData();
  EXPECT_FALSE(storedSample());
  EXPECT_FALSE(APMUserDefaults::sharedUserDefaults()->objectForKey(APMMonitor::kDebugModeKey));
  EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(-1, 0), std::nullopt);
}

TEST_F(APMMonitorTest, SinkWritesCodedLinesThroughTheSharedLogger) {
  testkit::LogCapture logs;
  APMASLLogger sink;
  sink.logMessage("100% done", "<RedIveduruveza>", 30001, 1);
  // Flushed so the shared logger has written the line before it is counted.
  ZULLogFlush();
  ASSERT_EQ(logs.count(), 1u);
  // The code is printed after "I-ACS" padded to six digits, 30001 as "030001", and the "%" in the
  // message is kept literally.
  EXPECT_NE(logs.texts()[0].find("<RedIveduruveza>[I-ACS030001] 100% done"), std::string::npos) << logs.texts()[0];
  EXPECT_EQ(logs.records()[0].subsystem, "com.zoruvu.ririvudu.analytics");
}

}  // namespace
