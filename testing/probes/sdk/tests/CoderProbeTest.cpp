// sdk-probe's data coder subcommands.
#include <gtest/gtest.h>

#include <string>

#include "testing/ProgramRun.h"
#include "testing/TempHome.h"

namespace {

// Each test gets a fresh fixture, so every run in it shares one temporary home that no other test
// sees.
class CoderProbeTest : public ::testing::Test {
 protected:
  testkit::ProgramRun run(const std::string& arguments) {
    // The probe runs as its own shell command with HOME set to that temporary folder and
    // APP_RESOURCES set to the resources folder beside the binaries. The arguments are pasted in
    // unquoted, so the caller's quoting reaches the shell as written. Standard error is discarded,
    // so tests compare only the "=> " answers and the exit status.
    return testkit::runCommand("HOME='" + home.path() + "' APP_RESOURCES='" + testkit::binFolder() +
                               "/../resources' '" + testkit::builtProgram("sdk-probe") + "' " + arguments +
                               " 2>/dev/null");
  }

  testkit::TempHome home;
};

TEST_F(CoderProbeTest, DecodeThroughEachContainer) {
  struct Case {
    std::string arguments;
    std::string out;
  };
  // Each case names only the arguments and the exact answer; the expected exit status is worked
  // out from the answer below.
  const Case cases[] = {
      {"coder decode --type Int --json 3.0", "=> 3\n"},
      {"coder decode --type UInt64 --json 9223372036854775807", "=> 9223372036854775807\n"},
      {"coder decode --type Int8 --json 300", "=> error Parsed JSON number <300> does not fit in Int8.\n"},
      {"coder decode --type Bool --json 1", "=> error Expected to decode Bool but found a number instead.\n"},
      {"coder decode --type '[String:Int]' --json '{\"b\":2,\"a\":1}'", "=> {\"a\":1,\"b\":2}\n"},
      {"coder decode --type '[Double]' --json '[\"nan\",1.5]' --nonconforming inf,-inf,nan", "=> [\"nan\",1.5]\n"},
      {"coder decode --type Date --json 1500 --date-strategy milliseconds", "=> 1.5\n"},
      {"coder decode --type Date --json '\"x\"' --date-strategy iso8601",
       "=> error Expected date string to be ISO8601-formatted.\n"},
      {"coder decode --type Data --json '\"%%\"' --data-strategy blob",
       "=> error Expected to decode Data but found a string/data instead.\n"},
      {"coder decode --type Int --json '{\"value\":null}' --container keyed",
       "=> error Expected Int value but found null instead.\n"},
      {"coder decode --type Int --json '{}' --container keyed",
       "=> error No value associated with key CodingKeys(stringValue: \"value\", intValue: nil) "
       "(\"value\").\n"},
      {"coder decode --type Int --json '[null]' --container unkeyed",
       "=> error Expected Int but found null instead.\n"},
      {"coder decode --type Int --json '[]' --container unkeyed", "=> error Unkeyed container is at end.\n"},
      {"coder decode --type Int --json null --container single",
       "=> error Expected Int but found null value instead.\n"},
      {"coder decode --type Record --json '{\"first_name\":\"Ann\"}' --key-strategy snake",
       "=> {\"firstName\":\"Ann\"}\n"},
  };
  for (const Case& c : cases) {
    testkit::ProgramRun r = run(c.arguments);
    EXPECT_EQ(r.out, c.out) << c.arguments;
    // rfind with position 0 matches only at the start, so an answer beginning "=> error" must come
    // with status 1 and any other with 0. For example, "=> 3\n" expects 0 and "=> error Unkeyed
    // container is at end.\n" expects 1.
    EXPECT_EQ(r.status, c.out.rfind("=> error", 0) == 0 ? 1 : 0) << c.arguments;
  }
}

TEST_F(CoderProbeTest, EncodeAndKeyConversions) {
  // Several subcommands in one run answer in order, one line each. With the snake key strategy,
  // encoding turns firstName, userID and createdAt into first_name, user_id and created_at, and
  // the answer lists the keys sorted.
  testkit::ProgramRun r =
      run("coder encode --type Record --json "
          "'{\"firstName\":\"Ann\",\"userID\":7,\"createdAt\":\"1970-01-01T00:00:01Z\"}' --key-strategy snake "
          "--date-strategy iso8601 "
          "coder encode --type Double --json '\"-inf\"' --nonconforming INF,-inf,NaN "
          "coder snake-case myURLProperty coder from-snake-case __a__b__");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "=> {\"created_at\":\"1970-01-01T00:00:01Z\",\"first_name\":\"Ann\",\"user_id\":7}\n"
            "=> \"-inf\"\n=> my_url_property\n=> __aB__\n");
  // A date strategy given alongside a Double leaves its encoding unchanged, and the lower-case
  // nonconforming names still encode "inf" as a string.
  r = run("coder encode --type Double --json '\"inf\"' --nonconforming inf,-inf,nan --date-strategy seconds");
  EXPECT_EQ(r.out, "=> \"inf\"\n");
  r = run("coder decode --type Nothing --json 1");
  // An unknown type is a usage error with status 2, unlike the status 1 of a failed decode, and
  // its message still goes to standard output.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "=> usage: --type: unknown type 'Nothing'\n");
}

}  // namespace
