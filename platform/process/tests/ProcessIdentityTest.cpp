#include "platform/process/ProcessIdentity.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process/Task.h"
#include "testing/ProgramRun.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessIdentity, ReadsStateGroupAndStartTimeFromTheStatLine) {
  const std::string tail = " 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 ";
  struct Case {
    std::string line;
    std::optional<char> state;
    pid_t group;
    uint64_t start;
  } cases[] = {
      {"123 (sleep) S 1 456 456" + tail + "98765 1000 22\n", 'S', 456, 98765},
      // A name may hold spaces and parentheses: fields count from the last ")".
      {"7 (a) b) (c d) Z 1 9 9" + tail + "42 0 0", 'Z', 9, 42},
      {"8 (x) R 1 3 3" + tail + "18446744073709551615", 'R', 3, 18446744073709551615u},
      {"", std::nullopt, 0, 0},
      {"123 sleep S 1 456 456" + tail + "98765", std::nullopt, 0, 0},
      {"123 (sleep) S 1 456", std::nullopt, 0, 0},
      {"123 (sleep) SS 1 456 456" + tail + "98765", std::nullopt, 0, 0},
      {"123 (sleep) S 1 45x 456" + tail + "98765", std::nullopt, 0, 0},
      {"123 (sleep) S 1 456 456" + tail + "-5", std::nullopt, 0, 0},
      {"123 (sleep) S 1 456 456" + tail + "184467440737095516160", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto stat = ProcessIdentity::parseStat(c.line);
    ASSERT_EQ(stat.has_value(), c.state.has_value());
    if (!stat) continue;
    EXPECT_EQ(stat->state, *c.state);
    EXPECT_EQ(stat->processGroup, c.group);
    EXPECT_EQ(stat->startTime, c.start);
  }
}

TEST(ProcessIdentity, TellsAProcessApartFromAnyOtherOfItsNumber) {
  const std::optional<ProcessIdentity> self = ProcessIdentity::of(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_FALSE(self->boot.empty());
  EXPECT_TRUE(self->isCurrent());
  ProcessIdentity later = *self;
  later.startTime += 1;
  EXPECT_FALSE(later.isCurrent());
  ProcessIdentity otherBoot = *self;
  otherBoot.boot = "another boot";
  EXPECT_FALSE(otherBoot.isCurrent());

  // A process that has ended and was reaped has none.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  const std::optional<ProcessIdentity> ended = ProcessIdentity::of(child);
  ASSERT_TRUE(ended.has_value());
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(ProcessIdentity::of(child).has_value());
  EXPECT_FALSE(ended->isCurrent());
}

// A shell in a group of its own, with a sleeping child.
struct Group {
  std::unique_ptr<Task> task = std::make_unique<Task>();
  std::mutex mutex;
  std::condition_variable changed;
  std::string out;

  void start() {
    task->setExecutablePath("/bin/sh");
    task->setArguments({"-c", "sleep 1000 & echo $!; wait"});
    task->setOwnProcessGroup(true);
    task->setStdoutHandler([this](std::string_view bytes) {
      std::lock_guard lock(mutex);
      out.append(bytes);
      changed.notify_all();
    });
    ASSERT_FALSE(task->launch().has_value());
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return out.find('\n') != std::string::npos; }));
  }
  ~Group() { task->kill(); }
};

TEST(ProcessIdentity, EndGroupsEndsTheGroupsOfTheSameLeadersOnly) {
  Group current, stale;
  current.start();
  stale.start();
  ASSERT_TRUE(ProcessIdentity::groupHasLiveMembers(current.task->processIdentifier()));
  const ProcessIdentity leader = *ProcessIdentity::of(current.task->processIdentifier());
  ProcessIdentity earlier = *ProcessIdentity::of(stale.task->processIdentifier());
  earlier.startTime -= 1;  // a process that had the number before

  EXPECT_EQ(ProcessIdentity::endGroups({leader, earlier}, 30s), 2u) << "the shell and its sleeping child";
  EXPECT_FALSE(ProcessIdentity::groupHasLiveMembers(leader.pid)) << "the wait ended before the group did";
  EXPECT_TRUE(ProcessIdentity::groupHasLiveMembers(earlier.pid));
  EXPECT_TRUE(stale.task->isRunning());
  current.task->waitUntilExit();
  EXPECT_EQ(current.task->terminationStatus(), SIGKILL);
}

// The state letter of `pid` ('T' stopped, 'Z' ended), 0 when there is none.
char stateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto stat = ProcessIdentity::parseStat(line);
  return stat ? stat->state : 0;
}

bool isLive(pid_t pid) {
  const char state = stateOf(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Sleeps in process group `group` (0: a group of its own).
pid_t sleeperIn(pid_t group) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, group);
  char sleep[] = "/bin/sleep", seconds[] = "1000";
  char* argv[] = {sleep, seconds, nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

// A guard killed together with the program that started it (the program is
// stopped first, so it cannot end the group itself) leaves its child's child
// running in its group: the next start ends it by its identity although the
// group's leader is gone. A process that joined the group's number without
// being the guard's (as one of a later group of that number would) is left
// alone.
TEST(ProcessIdentity, EndGroupsEndsTheMembersOfAGroupWhoseLeaderIsGone) {
  // The orphans become this process's children, so that it reaps the guard
  // (nothing else may, in a container) and the number is the members' alone.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Restore {
    ~Restore() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } restore;
  const auto dir = std::filesystem::temp_directory_path() / ("identity-orphans-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const pid_t program =
      testkit::startCommand("exec '" + testkit::builtProgram("guarded-task-child") + "' '" + dir.string() + "'");
  ASSERT_TRUE(
      waitUntil([&] { return std::filesystem::exists(dir / "launched") && std::filesystem::exists(dir / "pids"); }));
  pid_t shell = 0, sleeper = 0;
  std::ifstream(dir / "pids") >> shell >> sleeper;
  std::filesystem::remove_all(dir);
  ASSERT_GT(sleeper, 0);
  std::ifstream shellStat("/proc/" + std::to_string(shell) + "/stat");
  std::string line;
  std::getline(shellStat, line);
  const pid_t guard = ProcessIdentity::parseStat(line).value().processGroup;
  const ProcessIdentity leader = ProcessIdentity::of(guard).value();

  ASSERT_EQ(::kill(program, SIGSTOP), 0);
  ASSERT_TRUE(waitUntil([&] { return stateOf(program) == 'T'; }));
  ASSERT_EQ(::kill(guard, SIGKILL), 0);
  testkit::killAndReap(program);
  ASSERT_EQ(::waitpid(guard, nullptr, 0), guard);
  ASSERT_EQ(::waitpid(shell, nullptr, 0), shell) << "the child ends with its guard";
  ASSERT_FALSE(ProcessIdentity::of(guard).has_value());
  ASSERT_TRUE(isLive(sleeper)) << "the child's child outlived the guard";
  const pid_t joined = sleeperIn(guard);
  ASSERT_GT(joined, 0);

  EXPECT_EQ(ProcessIdentity::endGroups({leader}, 30s), 1u);
  EXPECT_FALSE(isLive(sleeper)) << "the child's child was left running";
  ::kill(sleeper, SIGKILL);
  EXPECT_EQ(::waitpid(sleeper, nullptr, 0), sleeper);
  EXPECT_TRUE(isLive(joined)) << "a process without the guard's mark was ended";
  ::kill(joined, SIGKILL);
  EXPECT_EQ(::waitpid(joined, nullptr, 0), joined);
}

// Only processes that still ran are counted: a group left with nothing but
// its ended leader, not yet reaped, has none.
TEST(ProcessIdentity, EndGroupsCountsOnlyLiveProcesses) {
  const pid_t leader = sleeperIn(0);
  ASSERT_GT(leader, 0);
  const ProcessIdentity identity = ProcessIdentity::of(leader).value();
  ::kill(leader, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  EXPECT_EQ(stateOf(leader), 'Z');
  EXPECT_EQ(ProcessIdentity::endGroups({identity}, 30s), 0u);
  EXPECT_EQ(::waitpid(leader, nullptr, 0), leader);
}

}  // namespace
}  // namespace platform
