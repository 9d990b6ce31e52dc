#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "measurement/messages/APMPBFieldAccess.h"
#include "measurement/script/APMPArrayValue.h"
#include "measurement/script/APMPBooleanValue.h"
#include "measurement/script/APMPFunctionValue.h"
#include "measurement/script/APMPInstructionCounter.h"
#include "measurement/script/APMPMapValue.h"
#include "measurement/script/APMPNullValue.h"
#include "measurement/script/APMPNumberValue.h"
#include "measurement/script/APMPObjectManager.h"
#include "measurement/script/APMPRuntime.h"
#include "measurement/script/APMPRuntimeEntityConverter.h"
#include "measurement/script/APMPScope.h"
#include "measurement/script/APMPStatementValue.h"
#include "measurement/script/APMPStringValue.h"
#include "measurement/script/APMPUndefinedValue.h"
#include "measurement/script/tests/ScriptTestSupport.h"
#include "testing/script-notation/ScriptRun.h"

namespace {

using scripttest::kDomain;
std::string errorText(int code) { return "error " + kDomain + " " + std::to_string(code); }

// A loop that never ends on its own: each pass evaluates its condition
// (one step) and its update (one step).
constexpr const char* kEndlessLoop = R"(["42",true,1,false,["46"]])";

TEST(APMPRuntime, InstructionLimit) {
  APMPInstructionCounter counter;
  APMPError error;
  for (int i = 0; i < APMPInstructionCounter::kLimit; ++i) ASSERT_TRUE(counter.step(error));
  EXPECT_FALSE(error);
  EXPECT_FALSE(counter.step(error));
  EXPECT_EQ(error.code(), kAPMPErrorLimitReached);
  EXPECT_EQ(counter.count(), APMPInstructionCounter::kLimit);

  // A runaway program ends with error 18, its count at the limit; the reset
  // gives a fresh budget.
  APMPRuntime runtime;
  testkit::ScriptRun run = testkit::runScriptEntity(runtime, kEndlessLoop);
  EXPECT_EQ(run.text, errorText(18));
  EXPECT_EQ(run.steps, APMPInstructionCounter::kLimit);
  runtime.resetInstructionCount();
  EXPECT_EQ(runtime.getInstructionCount(), 0);
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["0",1,2])").steps, 3);
}

TEST(APMPRuntime, CounterIsNoScriptName) {
  // The count is the runtime's own: scripts can neither read nor reset it.
  EXPECT_EQ(testkit::runScriptProgram(R"([["15","runtime.counter"]])").text, "undefined");
  EXPECT_EQ(testkit::runScriptProgram(R"([["3","runtime.counter",0]])").text, errorText(2));
  const std::string resetting = std::string(R"([["41","runtime.counter"],
      ["42",true,["3","runtime.counter",0],false,["46"]]])");
  testkit::ScriptRun run = testkit::runScriptProgram(resetting);
  EXPECT_EQ(run.text, errorText(18));
  EXPECT_EQ(run.steps, APMPInstructionCounter::kLimit);
}

TEST(APMPRuntime, LimitReachedInALoopConditionFailsTheRun) {
  // The loop's setup takes 4 steps here (one statement before it), so every
  // odd step from the fifth on is its condition, and the step past the limit
  // (1,000,001) falls on the condition.
  testkit::ScriptRun whileLoop = testkit::runScriptProgram(std::string(R"([["44"],)") + kEndlessLoop + "]");
  EXPECT_EQ(whileLoop.text, errorText(18));
  // A counting loop whose condition calls a function: the limit is met deep
  // inside the condition.
  testkit::ScriptRun counting = testkit::runScriptProgram(R"([
      ["50","always",["7"],["36",true]],
      ["41","i"],["3","i",0],
      ["63",["7","i"],["always"],1,["46"]]])");
  EXPECT_EQ(counting.text, errorText(18));
}

TEST(APMPRuntime, ScopesAndNames) {
  APMPRuntime runtime;
  ASSERT_FALSE(testkit::runScriptProgram(runtime, R"([["41","top"],["3","top",1]])").error);
  // Names declared in a run scope vanish with it; top-level names stay.
  APMPError error;
  const APMPScopePtr first = runtime.getRunScope();
  first->addValue(APMPNumber(2), u"local");
  EXPECT_EQ(first->valueForName(u"top")->doubleValueOrError(error), 1);
  EXPECT_TRUE(runtime.getRunScope()->valueForName(u"local")->isUndefined());
  EXPECT_TRUE(runtime.getRunScope()->hasName(u"top"));

  // Assignment lands where the name is declared; an immutable scope on the
  // way drops it.
  const APMPScopePtr inner = first->createChildScope();
  inner->setValue(APMPNumber(5), u"top");
  EXPECT_EQ(runtime.globalScope()->valueForName(u"top")->doubleValueOrError(error), 5);
  inner->setValue(APMPNumber(6), u"fresh");
  EXPECT_TRUE(inner->contents().hasName(u"fresh"));
  first->makeImmutable();
  inner->setValue(APMPNumber(7), u"top");
  EXPECT_EQ(runtime.globalScope()->valueForName(u"top")->doubleValueOrError(error), 5);
  first->addValue(APMPNumber(8), u"late");
  EXPECT_FALSE(first->hasName(u"late"));
}

TEST(APMPRuntime, ModulesAreCreatedOnceAndKept) {
  APMPRuntime runtime;
  int created = 0;
  runtime.setModuleCreator(
      [&created] {
        ++created;
        return APMPString(u"module");
      },
      "counted");
  runtime.setModuleCreator([] { return APMPValuePtr(); }, "broken");
  EXPECT_EQ(testkit::runScriptProgram(runtime, R"([["require","counted"],["require","counted"]])").text,
            "string \"module\"");
  EXPECT_EQ(created, 1);
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["require","broken"])").text, errorText(15));
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["require"])").text, errorText(9));

  // An unregistered name gives undefined, and keeps giving it after a
  // creator is registered under it.
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["require","later"])").text, "undefined");
  runtime.setModuleCreator([] { return APMPString(u"too late"); }, "later");
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["require","later"])").text, "undefined");

  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["2",["require","internal.platform"],"getVersion",["7"]])").text,
            "number 0");
  EXPECT_EQ(testkit::runScriptProgram(runtime, R"([["41","p"],["3","p",["require","internal.platform"]],["p"]])").text,
            "undefined");
}

TEST(APMPRuntime, TopLevelStatementsRunInOrderAndStopAtAnError) {
  APMPRuntime runtime;
  EXPECT_EQ(testkit::runScriptProgram(runtime, "[]").text, "undefined");
  // The second statement converts only after the first ran.
  EXPECT_EQ(testkit::runScriptProgram(runtime, R"([["41","ran"],{"kind":9},["41","never"]])").text, errorText(12));
  EXPECT_TRUE(runtime.globalScope()->hasName(u"ran"));
  EXPECT_FALSE(runtime.globalScope()->hasName(u"never"));
  // A control value leaving a top-level statement does not stop the run.
  EXPECT_EQ(testkit::runScriptProgram(runtime, R"([["4"],["0",1,1]])").text, "number 2");
}

TEST(APMPRuntime, EntityConversion) {
  const struct {
    const char* entity;
    const char* result;
  } cases[] = {
      {R"({"kind":1})", "string \"\""},
      {R"({"kind":2})", "number NaN"},
      {R"({"kind":3})", "boolean false"},
      {R"({"kind":1,"s":"x","d":4})", "string \"x\""},
      {R"({"n":"-0"})", "number 0"},
      {R"({"n":"-Infinity"})", "number -Infinity"},
      {R"({"kind":4,"cmd":"44"})", "undefined"},
      {R"({"kind":4})", "error 14"},
      {R"({"kind":0})", "error 12"},
      {R"({"kind":5,"cmd":"0"})", "error 12"},
      {R"({"cmd":"0"})", "error 12"},
      {R"(["0",1,{"kind":7}])", "error 12"},
      {R"(["7",{"kind":4,"args":[1]}])", "error 14"},
  };
  for (const auto& c : cases) {
    std::string expected = c.result;
    if (expected.rfind("error ", 0) == 0) expected = errorText(std::stoi(expected.substr(6)));
    EXPECT_EQ(testkit::runScriptEntity(c.entity).text, expected) << c.entity;
  }
}

TEST(APMPRuntime, DeepEntityTreesAreRefused) {
  // 1001 nested statements convert; one more level is refused.
  // A chain of "35" statements with a literal at its end.
  auto nested = [](int depth) {
    std::shared_ptr<APMPBRuntimeEntity> root = APMPBRuntimeEntity::initWithMessageInfo(nullptr);
    std::vector<APMPBMessageView> chain;
    chain.reserve(static_cast<size_t>(depth));
    NANOMessageBase* node = root.get();
    for (int i = 0; i < depth; ++i) {
      APMPBSetInt32(node, APMPBRuntimeEntitySlot::kKind, APMPRuntimeEntityConverter::kStatementKind);
      APMPBSetString(node, APMPBRuntimeEntitySlot::kFunctionName, "35");
      chain.push_back(*APMPBAppendMessage(node, APMPBRuntimeEntitySlot::kValue));
      node = &chain.back();
    }
    APMPBSetInt32(node, APMPBRuntimeEntitySlot::kKind, APMPRuntimeEntityConverter::kNumberKind);
    APMPBSetDouble(node, APMPBRuntimeEntitySlot::kNumberValue, 1);
    return root;
  };
  for (const auto& [depth, ok] : {std::pair{APMPRuntimeEntityConverter::kMaxDepth, true},
                                  std::pair{APMPRuntimeEntityConverter::kMaxDepth + 1, false}}) {
    std::shared_ptr<APMPBRuntimeEntity> entity = nested(depth);
    APMPError error;
    const APMPValuePtr value = APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entity, error);
    if (ok) {
      EXPECT_FALSE(error);
      EXPECT_TRUE(value->isStatement());
    } else {
      EXPECT_EQ(error.code(), kAPMPErrorInvalidEntity);
    }
  }
}

TEST(APMPRuntime, PlatformObjectConversions) {
  APMPRuntime runtime;
  const APMPScopePtr scope = runtime.getRunScope();
  APMPError error;
  const platform::Value object = platform::Value::dict({
      {"text", "t"},
      {"flag", true},
      {"char", static_cast<signed char>(1)},
      {"integer", int64_t(7)},
      {"double", 2.5},
      {"nothing", platform::Value()},
      {"list", platform::Value::array({1, "x"})},
  });
  const APMPValuePtr converted = APMPRuntimeEntityConverter::runtimeValueFromNSObject(object, *scope, error);
  ASSERT_FALSE(error);
  ASSERT_TRUE(converted->isMap());
  const auto& map = static_cast<const APMPMapValue&>(*converted);
  EXPECT_EQ(testkit::describeScriptValue(map.valueForProperty(u"text")), "string \"t\"");
  EXPECT_EQ(testkit::describeScriptValue(map.valueForProperty(u"flag")), "boolean true");
  EXPECT_EQ(testkit::describeScriptValue(map.valueForProperty(u"char")), "boolean true");
  EXPECT_EQ(testkit::describeScriptValue(map.valueForProperty(u"integer")), "number 7");
  EXPECT_EQ(testkit::describeScriptValue(map.valueForProperty(u"nothing")), "null");
  EXPECT_EQ(testkit::describeScriptValue(map.valueForProperty(u"list")), "array [1,\"x\"]");
  // Values made by the conversion are tracked by the runtime's collector.
  EXPECT_GE(runtime.objectManager().trackedObjects().size(), 2u);

  APMPRuntimeEntityConverter::runtimeValueFromNSObject(platform::Value::data({1, 2}), *scope, error);
  EXPECT_EQ(error.code(), kAPMPErrorNoRuntimeValue);

  // Back to plain values.
  const struct {
    APMPValuePtr value;
    platform::Value plain;
  } cases[] = {
      {APMPNull(), platform::Value()},
      {APMPUndefined(), platform::Value("")},
      {APMPString(u"12"), platform::Value(12.0)},
      {APMPString(u"twelve"), platform::Value("twelve")},
      {APMPBoolean(true), platform::Value(1.0)},
      {APMPNumber(2.5), platform::Value(2.5)},
  };
  for (const auto& c : cases) {
    APMPError plainError;
    EXPECT_EQ(APMPRuntimeEntityConverter::objectFromRuntimeValue(c.value, plainError), c.plain)
        << testkit::describeScriptValue(c.value);
    EXPECT_FALSE(plainError);
  }
  auto withNull = std::make_shared<APMPMapValue>();
  withNull->setValueForProperty(APMPNull(), u"gone");
  withNull->setValueForProperty(
      std::make_shared<APMPArrayValue>(APMPValueList{APMPNumber(1), APMPRuntimeValue::emptyValue(), APMPNull()}),
      u"list");
  APMPError mapError;
  EXPECT_EQ(APMPRuntimeEntityConverter::objectFromRuntimeValue(withNull, mapError),
            platform::Value::dict({{"list", platform::Value::array({1.0, ""})}}));
  EXPECT_FALSE(mapError);
}

TEST(APMPRuntime, CyclicValuesDoNotConvertToPlainObjects) {
  APMPRuntime runtime;
  const testkit::ScriptRun run = testkit::runScriptProgram(runtime, R"([
      ["41","m"],["3","m",["8"]],["43",["15","m"],"self",["7",1,["15","m"]]],["15","m"]])");
  ASSERT_TRUE(run.value->isMap());
  APMPError error;
  APMPRuntimeEntityConverter::objectFromRuntimeValue(run.value, error);
  EXPECT_EQ(error.code(), kAPMPErrorArgumentKind);
  // A value shared twice without a cycle converts.
  const testkit::ScriptRun shared = testkit::runScriptProgram(runtime, R"([
      ["41","x"],["3","x",["7",1]],["7",["15","x"],["15","x"]]])");
  APMPError sharedError;
  EXPECT_EQ(APMPRuntimeEntityConverter::objectFromRuntimeValue(shared.value, sharedError),
            platform::Value::array({platform::Value::array({1.0}), platform::Value::array({1.0})}));
  EXPECT_FALSE(sharedError);
}

// Each fault with a program that failed (or crashed) before it was mended.
TEST(APMPRuntime, HostileProgramsFailCleanly) {
  const struct {
    const char* name;
    const char* program;
    std::string result;
  } cases[] = {
      {"cyclic join", R"([["41","a"],["3","a",["7",1]],["2",["15","a"],"push",["7",["15","a"]]],["0",["15","a"],""]])",
       "string \"1,\""},
      {"deep recursion", R"([["50","f",["7"],["36",["f"]]],["f"]])", errorText(18)},
      {"huge index", R"([["43",["7"],1000000,1]])", errorText(10)},
      {"largest index", R"([["43",["7"],999999,1]])", "number 1"},
      {"huge length", R"([["43",["7"],"length",1000001]])", errorText(11)},
      {"doubling string",
       R"([["41","s"],["3","s","x"],["42",true,["3","s",["0",["15","s"],["15","s"]]],false,["46"]]])", errorText(10)},
      {"doubling array",
       R"([["41","a"],["3","a",["7",1]],["42",true,["3","a",["2",["15","a"],"concat",["7",["15","a"]]]],false,["46"]]])",
       errorText(10)},
      // The pattern's work outgrows the run's budget long before the
      // engine's own limit.
      {"catastrophic pattern",
       R"([["2","aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!","search",["7","(a+)+$"]]])", errorText(18)},
  };
  for (const auto& c : cases) EXPECT_EQ(testkit::runScriptProgram(c.program).text, c.result) << c.name;
}

TEST(APMPRuntime, MemoryBudgetEndsAProgramThatKeepsWhatItMakes) {
  // Texts of 512 Ki units (1 MiB each), kept in an array: the run ends with
  // error 18 once about 64 MiB were made, long before the step limit (the
  // steps count the copying too).
  APMPRuntime runtime;
  const testkit::ScriptRun run = testkit::runScriptProgram(runtime, R"([
      ["41","s","a","i"],["3","s","x"],["3","i",0],
      ["42",["23",["15","i"],19],["3","i",["0",["15","i"],1]],false,["46",["3","s",["0",["15","s"],["15","s"]]]]],
      ["3","a",["7"]],
      ["42",true,["3","i",["0",["15","i"],1]],false,["46",["2",["15","a"],"push",["7",["0",["15","s"],["15","i"]]]]]]])");
  EXPECT_EQ(run.text, errorText(18));
  EXPECT_LT(run.steps, APMPInstructionCounter::kLimit / 10);
  EXPECT_LE(runtime.getInstructionCount(), APMPInstructionCounter::kLimit);
  // The budget starts afresh with the count.
  runtime.resetInstructionCount();
  const testkit::ScriptRun kept = testkit::runScriptEntity(runtime, R"(["16",["15","a"],"length"])");
  ASSERT_TRUE(kept.value && kept.value->isNumber()) << kept.text;
  APMPError error;
  EXPECT_GT(kept.value->doubleValueOrError(error), 50);
  EXPECT_LT(kept.value->doubleValueOrError(error), 64);
}

// 200 passes over a receiver of about a million elements or units, each pass
// one or two steps of the language but a million units of work: the budget
// ends the loop long before its end (which answers i, 200). Each case runs to
// the whole budget, so each is a test of its own.
const char kLongReceivers[] = R"(["41","a","s","t","blank","i"],
    ["3","a",["7"]],["43",["15","a"],"length",999999],
    ["3","s","a"],["3","blank"," "],["3","i",0],
    ["42",["23",["15","i"],20],["3","i",["0",["15","i"],1]],false,
          ["46",["3","s",["0",["15","s"],["15","s"]]],["3","blank",["0",["15","blank"],["15","blank"]]]]],
    ["3","t",["0",["15","s"],""]],["3","i",0],)";

struct LongPass {
  const char* name;
  const char* pass;
};

class APMPRuntimeLongWork : public testing::TestWithParam<LongPass> {};

TEST_P(APMPRuntimeLongWork, WorkInsideAStepCountsAgainstTheBudget) {
  const std::string program = std::string("[") + kLongReceivers +
                              R"(["42",["23",["15","i"],200],["3","i",["0",["15","i"],1]],false,["46",)" +
                              GetParam().pass + R"(]],["15","i"]])";
  const testkit::ScriptRun run = testkit::runScriptProgram(program);
  EXPECT_EQ(run.text, errorText(18));
  EXPECT_EQ(run.steps, APMPInstructionCounter::kLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, APMPRuntimeLongWork,
    testing::Values(LongPass{"Shift", R"(["2",["15","a"],"shift",["7"]],["2",["15","a"],"push",["7",1]])"},
                    LongPass{"Unshift", R"(["2",["15","a"],"unshift",["7",1]],["2",["15","a"],"pop",["7"]])"},
                    LongPass{"Splice", R"(["2",["15","a"],"splice",["7",0,1,1]])"},
                    LongPass{"Reverse", R"(["2",["15","a"],"reverse",["7"]])"},
                    LongPass{"ArrayIndexOf", R"(["2",["15","a"],"indexOf",["7",5]])"},
                    LongPass{"ArrayLastIndexOf", R"(["2",["15","a"],"lastIndexOf",["7",5]])"},
                    LongPass{"JoinOfHoles", R"(["2",["15","a"],"join",["7",""]])"},
                    LongPass{"ForEachOverHoles", R"(["2",["15","a"],"forEach",["7",["51","f",["7"]]]])"},
                    LongPass{"StringIndexOf", R"(["2",["15","s"],"indexOf",["7","b"]])"},
                    LongPass{"StringLastIndexOf", R"(["2",["15","s"],"lastIndexOf",["7","b"]])"},
                    LongPass{"TrimOfBlanks", R"(["2",["15","blank"],"trim",["7"]])"},
                    LongPass{"StrictEqualityOfLongTexts", R"(["20",["15","s"],["15","t"]])"},
                    LongPass{"LooseEqualityOfLongTexts", R"(["12",["15","s"],["15","t"]])"}),
    [](const testing::TestParamInfo<LongPass>& info) { return std::string(info.param.name); });

TEST(APMPRuntime, PassesOverASmallReceiverRunToTheirEnd) {
  EXPECT_EQ(testkit::runScriptProgram(
                R"([["41","a","i"],["3","a",["7",1,2,3]],["3","i",0],
                    ["42",["23",["15","i"],200],["3","i",["0",["15","i"],1]],false,
                          ["46",["2",["15","a"],"shift",["7"]],["2",["15","a"],"push",["7",1]]]],["15","i"]])")
                .text,
            "number 200");
}

TEST(APMPRuntime, ASearchComparingManyLongTextsStopsInsideItsOneCall) {
  const testkit::ScriptRun search = testkit::runScriptProgram(std::string("[") + kLongReceivers + R"(
      ["3","a",["7"]],["42",["23",["15","i"],1000],["3","i",["0",["15","i"],1]],false,
                         ["46",["2",["15","a"],"push",["7",["15","s"]]]]],
      ["2",["15","a"],"indexOf",["7",["0",["2",["15","s"],"slice",["7",1]],"b"]]]])");
  EXPECT_EQ(search.text, errorText(18));
}

// "a{0,200}b" over `length` "a"s: about length / 50 units of the regular
// expression engine's own work, found nowhere; `times` such searches in a
// row, then the last result.
std::string patternSearches(int length, const char* method, int times) {
  return R"([["41","t","i","r"],["3","t",")" + std::string(static_cast<size_t>(length), 'a') +
         R"("],["3","i",0],["42",["23",["15","i"],)" + std::to_string(times) +
         R"(],["3","i",["0",["15","i"],1]],false,["46",["3","r",["2",["15","t"],")" + method +
         R"(",["7","a{0,200}b"]]]]],["15","r"]])";
}

TEST(APMPRuntime, RegularExpressionWorkCountsAgainstTheBudget) {
  // 200 searches that each stay just under the engine's own limit: the
  // budget ends the run inside the first.
  for (const char* method : {"search", "match"}) {
    const testkit::ScriptRun run = testkit::runScriptProgram(patternSearches(49500, method, 200));
    EXPECT_EQ(run.text, errorText(18)) << method;
    EXPECT_EQ(run.steps, APMPInstructionCounter::kLimit) << method;
  }
  // One search of about 100 units is charged as far more steps than its
  // texts; a small one costs little.
  const testkit::ScriptRun one = testkit::runScriptProgram(patternSearches(5000, "search", 1));
  EXPECT_EQ(one.text, "number -1");
  EXPECT_GT(one.steps, 100000);
  const testkit::ScriptRun small = testkit::runScriptProgram(R"([["2","x1y","search",["7","[0-9]"]]])");
  EXPECT_EQ(small.text, "number 1");
  EXPECT_LT(small.steps, 200);
}

TEST(APMPRuntime, BuiltInsThatMakeManyValuesCountEachAsItIsMade) {
  // A text of a million units split into units, or its units or their
  // indices made for a loop: the memory budget ends the built-in inside its
  // one step, at most one value past it.
  const std::string text = R"(["41","s","i","u"],["3","s","x"],["3","i",0],
      ["42",["23",["15","i"],20],["3","i",["0",["15","i"],1]],false,["46",["3","s",["0",["15","s"],["15","s"]]]]],
      ["3","s",["2",["15","s"],"substring",["7",0,1000000]]],)";
  const struct {
    const char* name;
    const char* statement;
  } cases[] = {
      {"split into units", R"(["2",["15","s"],"split",["7",""]])"},
      {"loop over the units", R"(["64","u",["15","s"],["7"]])"},
      {"loop over the indices", R"(["47","u",["15","s"],["7"]])"},
  };
  for (const auto& c : cases) {
    APMPRuntime runtime;
    const testkit::ScriptRun run = testkit::runScriptProgram(runtime, "[" + text + c.statement + "]");
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_EQ(run.error->code, 18) << c.name;
    EXPECT_LT(run.steps, APMPInstructionCounter::kLimit) << c.name;
    EXPECT_LE(runtime.initialScope()->instructionCounter()->chargedBytes(),
              APMPInstructionCounter::kMemoryLimit + APMPStringValue::bytesFor(7) + sizeof(APMPValuePtr))
        << c.name;
  }
  // With a limit the same split makes only what it keeps.
  EXPECT_EQ(testkit::runScriptProgram("[" + text + R"(["16",["2",["15","s"],"split",["7","",1000]],"length"]])").text,
            "number 1000");
}

TEST(APMPRuntime, RuntimesOnSeveralThreadsShareOnlyTheirSingletons) {
  // Each thread runs its own runtime through loops that use the shared
  // values (undefined, null, booleans, break, continue, the hole) and
  // collects garbage in between.
  const char* program = R"([
      ["41","i","a","m"],["3","i",0],["3","a",["7"]],
      ["42",["23",["15","i"],300],["3","i",["0",["15","i"],1]],false,
            ["46",["3","m",["8","self",["44"],"n",["45"]]],["43",["15","m"],"self",["15","m"]],
                  ["43",["15","a"],["26",["15","i"],2],["28",["15","m"]]],
                  ["22",["12",["25",["15","i"],7],0],["46",["6"]]],
                  ["22",["18",["15","i"],1000],["46",["4"]]]]],
      ["2",["15","a"],"join",["7","-"]]])";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        APMPRuntime runtime;
        if (testkit::runScriptProgram(runtime, program).error) ++failures;
        runtime.collectGarbage();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(APMPRuntime, LongChainsAreBuiltJoinedAndFreedWithoutDeepRecursion) {
  // a = [a], 50,000 times: the join, a collection and the final release all
  // walk the chain without recursion.
  APMPRuntime runtime;
  const testkit::ScriptRun run = testkit::runScriptProgram(runtime, R"([
      ["41","a","i"],["3","a",["7"]],["3","i",0],
      ["42",["23",["15","i"],50000],["3","i",["0",["15","i"],1]],false,["46",["3","a",["7",["15","a"]]]]],
      ["0",["15","a"],""]])");
  EXPECT_EQ(run.text, "string \"\"");
  runtime.collectGarbage();
  runtime.resetInstructionCount();
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["16",["16",["15","a"],0],"length"])").text, "number 1");
  EXPECT_EQ(testkit::runScriptEntity(runtime, R"(["3","a",0])").text, "number 0");
}

}  // namespace
