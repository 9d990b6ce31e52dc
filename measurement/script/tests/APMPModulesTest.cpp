// The modules programs reach through require: the settings' remote values,
// app metadata and logger (through the settings that build the editing
// instance), the platform version, and the registry's caching.
#include <gtest/gtest.h>

#include <string>

#include "measurement/base/APMRemoteConfig.h"
#include "measurement/base/tests/MeasurementTestEnvironment.h"
#include "measurement/base/tests/RemoteConfigTestSupport.h"
#include "measurement/script/APMPEventEditing.h"
#include "measurement/script/APMPFunctionLog.h"
#include "measurement/script/APMPInstructionCounter.h"
#include "measurement/script/APMPRuntime.h"
#include "measurement/script/APMPScriptRegistration.h"
#include "measurement/script/APMPixieLogger.h"
#include "platform/text/Unicode.h"
#include "testing/script-notation/ScriptNotation.h"
#include "testing/script-notation/ScriptRun.h"

namespace {

using measurementtest::configuration;
using measurementtest::items;
using measurementtest::MeasurementTestEnvironment;

// Parses the JSON notation, then builds a program from it. Each failure records a non-fatal
// expectation carrying the problem text. A failed parse skips the build and returns null.
std::shared_ptr<APMPBProgram> programFrom(const std::string& json) {
  std::string problem;
  std::optional<platform::Value> notation = testkit::parseNotation(json, problem);
  EXPECT_TRUE(notation) << problem;
  std::shared_ptr<APMPBProgram> program = notation ? testkit::programFromNotation(*notation, problem) : nullptr;
  EXPECT_TRUE(program) << problem;
  return program;
}

// Settings parsed from a configuration with the given program and settings.
std::shared_ptr<APMRemoteConfig> settingsWithProgram(
    const std::string& json, const std::vector<std::pair<std::string, std::string>>& values = {}) {
  // A configuration for the test app ID, carrying the given key/value settings.
  auto config = configuration(MeasurementTestEnvironment::kAppID, values);
  // The single program goes into the dynamic event editing slot of the configuration.
  APMPBSetArray(config.get(), APMPBMeasurementConfigSlot::kDynamicEventEditing,
                items<APMPBProgram>({programFrom(json)}));
  // The settings are parsed from the finished configuration, so the program must already be in it.
  return APMRemoteConfig::initWithAppID(MeasurementTestEnvironment::kAppID, {}, config, nullptr, nullptr);
}

// A program whose edit callback stores what the statement gives as the
// parameter "got".
std::string storing(const std::string& expression, const std::string& setup = "") {
  // The setup text is spliced in after the registration module is required and before the callback
  // is registered. So names it declares, such as "md" below, are visible inside the callback. The
  // setup must end with a comma.
  return R"([["41","reg"],["3","reg",["require","internal.registerCallback"]],)" + setup +
         R"(["reg",0,["51","cb",["7","e"],["2",["15","e"],"setParamValue",["7","got",)" + expression +
         R"(]],["36",0]],["8","type","edit"]]])";
}

platform::Value got(const std::shared_ptr<APMRemoteConfig>& settings) {
  std::shared_ptr<APMEventEditing> editing = settings->eventEditing();
  EXPECT_TRUE(editing);
  // Returns an empty value, so the case's own comparison also fails and shows its name.
  if (!editing) return {};
  // Run by the counts alone, whatever the machine's load.
  if (auto script = std::dynamic_pointer_cast<APMPEventEditing>(editing)) script->setTimeLimit(std::nullopt);
  platform::Error error;
  // The error is not checked here: a failing handler shows up as a missing or different "got"
  // parameter.
  editing->handleEvent(APMPEvent("e", 1, {}), &error);
  // Reads "got" from the event produced by handling the one event named "e".
  return editing->outputEvent().parameterForName("got");
}

TEST(APMPModules, SettingsBuildTheEditingInstanceWithTheirModules) {
  MeasurementTestEnvironment env;
  // Runs before any settings are built, in both tests that build them.
  APMPScriptRegisterLibrary();
  const struct {
    const char* name;
    std::string expression;
    platform::Value value;
  } cases[] = {
      {"a setting as text",
       R"(["0",["2",["require","internal.remoteConfig"],"getValue",["7","measurement.test.key",5]],"x"])",
       platform::Value("30x")},
      {"the default for a missing key",
       R"(["2",["require","internal.remoteConfig"],"getValue",["7","measurement.missing",5]])", platform::Value(5.0)},
      {"getValue counts", R"(["2",["require","internal.remoteConfig"],"getValue",["7","k"]])", platform::Value()},
      {"platform", R"(["16",["md"],"platform"])", platform::Value("macos")},
      {"metadata", R"(["16",["md"],"package_name"])", platform::Value("com.tavix.app")},
      {"library version", R"(["16",["md"],"vod_version"])", platform::Value(120500.0)},
      {"script version", R"(["2",["require","internal.platform"],"getVersion",["7"]])", platform::Value(0.0)},
  };
  // Each case builds fresh settings, so no module cache or instance carries over between cases.
  for (const auto& c : cases) {
    // Declares "md" and binds it to the app metadata module, which the cases read with "16".
    const std::string setup = R"(["41","md"],["3","md",["require","internal.appMetadata"]],)";
    // The key is set to the text "30". The first case appends "x" and gets "30x", which shows the
    // value comes back as text.
    auto settings = settingsWithProgram(storing(c.expression, setup), {{"measurement.test.key", "30"}});
    // The instance must be script-backed, not merely present.
    EXPECT_TRUE(std::dynamic_pointer_cast<APMPEventEditing>(settings->eventEditing())) << c.name;
    EXPECT_EQ(got(settings), c.value) << c.name;
  }

  // A program that fails to load leaves the settings without an instance.
  env.clearLogs();
  // A program that only runs "36" with 1 fails to load.
  auto failing = settingsWithProgram(R"([["36",1]])");
  EXPECT_EQ(failing->eventEditing(), nullptr);
  // The failure is matched by its log code and message, as written to the environment's log.
  EXPECT_TRUE(env.logged("[I-ACS029026] Failed to initiate event editing instance"));
}

TEST(APMPModules, LoggerWritesToTheMonitor) {
  MeasurementTestEnvironment env;
  APMPScriptRegisterLibrary();
  // Two log calls are run: the plain one through the module's own log, and one through its
  // "silent" member with level 5 and a context. Only the plain line's code and text are checked.
  auto settings = settingsWithProgram(storing(
      R"(["13",["2",["require","internal.logger"],"log",["7","plain line"]],
              ["2",["16",["require","internal.logger"],"silent"],"log",["7",5,"silent line","c1"]],1])"));
  got(settings);
  EXPECT_TRUE(env.logged("[I-ACS024005] plain line"));
}

TEST(APMPModules, LevelTable) {
  using enum APMLogLevel;
  const struct {
    int64_t level;
    APMLogLevel normal;     // the logger's own log: not silent, monitored
    APMLogLevel silent;     // silent.log: silent, monitored
    APMLogLevel unwatched;  // unmonitored.log: neither
  } cases[] = {
      {2, Verbose, Verbose, Verbose},
      {3, Debug, Debug, Debug},
      {4, Notice, Notice, Notice},
      {5, WarningSampled, WarningSampledSilent, Warning},
      {6, ErrorSampled, ErrorSampledSilent, Error},
      {0, Notice, Notice, Notice},
      {9, Notice, Notice, Notice},
  };
  // Only levels 5 and 6 depend on the flags. Unknown levels, 0 and 9, fall back to Notice, like
  // level 4.
  for (const auto& c : cases) {
    // The arguments are level, silent, monitored, in the order of the field comments above.
    EXPECT_EQ(APMPixieLogger::monitorLevel(c.level, false, true), c.normal) << c.level;
    EXPECT_EQ(APMPixieLogger::monitorLevel(c.level, true, true), c.silent) << c.level;
    EXPECT_EQ(APMPixieLogger::monitorLevel(c.level, false, false), c.unwatched) << c.level;
  }
}

// One call to the delegate, with every argument kept as given.
struct Line {
  int64_t level;
  std::string message;
  std::vector<std::string> context;
  bool silent;
  bool monitored;
};

// Shared with the module creator's lambda, so the test can read the lines after the runs end.
struct Recorder final : APMPLoggerDelegate {
  std::vector<Line> lines;
  void logWithLevel(int64_t level, const std::string& message, const std::vector<std::string>& context, bool silent,
                    bool monitored) override {
    lines.push_back({level, message, context, silent, monitored});
  }
};

TEST(APMPModules, LogArguments) {
  auto recorder = std::make_shared<Recorder>();
  APMPRuntime runtime;
  // The flags false and true come back on each recorded line as silent false and monitored true.
  runtime.setModuleCreator([recorder] { return std::make_shared<APMPFunctionLog>(recorder, false, true); }, "log");
  EXPECT_EQ(testkit::runScriptProgram(runtime, R"([["41","log"],["3","log",["require","log"]],["log","one"]])").text,
            "undefined");
  // Level 6.9 is recorded as 6. Of the five arguments after the message, only 1, 2 and 3 are kept
  // as context.
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["log",6.9,"two",1,2,3,4,5])").text, "undefined");
  // No arguments fails with error 9, and a statement as the message fails with error 5. Neither
  // records a line, hence two lines in all.
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["log"])").text,
            "error com.zoruvu.vod.measurement.pixie.ErrorDomain 9");
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["log",1,["4"]])").text,
            "error com.zoruvu.vod.measurement.pixie.ErrorDomain 5");
  ASSERT_EQ(recorder->lines.size(), 2u);
  EXPECT_EQ(recorder->lines[0].level, 4);
  EXPECT_EQ(recorder->lines[0].message, "one");
  EXPECT_TRUE(recorder->lines[0].context.empty());
  EXPECT_EQ(recorder->lines[1].level, 6);
  EXPECT_EQ(recorder->lines[1].message, "two");
  EXPECT_EQ(recorder->lines[1].context, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(recorder->lines[1].silent);
  EXPECT_TRUE(recorder->lines[1].monitored);
}

TEST(APMPModules, LoggingIsBoundedInLengthAndLines) {
  auto recorder = std::make_shared<Recorder>();
  APMPRuntime runtime;
  runtime.setModuleCreator([recorder] { return std::make_shared<APMPFunctionLog>(recorder, false, true); }, "log");
  // 1,000 calls with a message and a context of 8,192 units each.
  const testkit::ScriptRun run = testkit::runScriptProgram(runtime, R"([
      ["41","log","big","i"],["3","log",["require","log"]],["3","big","m"],["3","i",0],
      ["42",["23",["15","i"],13],["3","i",["0",["15","i"],1]],false,["46",["3","big",["0",["15","big"],["15","big"]]]]],
      ["3","i",0],
      ["42",["23",["15","i"],1000],["3","i",["0",["15","i"],1]],false,["46",["log",4,["15","big"],["15","big"],"c"]]],
      ["15","i"]])");
  // All 1,000 calls return normally: calls past the line limit are dropped, not turned into
  // errors.
  EXPECT_EQ(run.text, "number 1000");
  ASSERT_EQ(recorder->lines.size(), size_t(APMPInstructionCounter::kLogLineLimit));
  size_t bytes = 0;
  for (const Line& line : recorder->lines) {
    // The message is cut to kMaxMessageLength and the first context entry to kMaxContextLength.
    // The short "c" is kept whole.
    EXPECT_EQ(line.message, std::string(APMPFunctionLog::kMaxMessageLength, 'm'));
    EXPECT_EQ(line.context, (std::vector<std::string>{std::string(APMPFunctionLog::kMaxContextLength, 'm'), "c"}));
    bytes += line.message.size();
    for (const std::string& text : line.context) bytes += text.size();
  }
  // With both caps, the recorded text stays under 1 MiB.
  EXPECT_LT(bytes, size_t(1) << 20);

  // The next run may log again; a cut never splits a surrogate pair.
  runtime.resetInstructionCount();
  recorder->lines.clear();
  // A JSON escape of one surrogate pair, two UTF-16 units.
  const std::string pair = "\\ud83d\\ude00";
  std::string text;
  // The leading "x" puts every high surrogate at an odd index. With a limit of 4: x,H,L,H,L,… cut
  // to 4 is x,H,L,H. The lone H is then dropped, leaving 3 units that end in L.
  for (size_t i = 0; i < APMPFunctionLog::kMaxMessageLength / 2 + 1; ++i) text += pair;
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["log",")" + std::string(1, 'x') + text + R"("])").text, "undefined");
  ASSERT_EQ(recorder->lines.size(), 1u);
  // Converted back to UTF-16 so the cut is counted in the units the limit uses, not in UTF-8
  // bytes.
  const std::u16string logged = platform::Unicode::toUtf16(recorder->lines[0].message);
  EXPECT_EQ(logged.size(), APMPFunctionLog::kMaxMessageLength - 1);
  EXPECT_EQ(logged.back(), u'\xde00');
}

}  // namespace
