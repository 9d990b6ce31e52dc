#include "platform/process/ProcessIdentity.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process/Task.h"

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

  EXPECT_EQ(ProcessIdentity::endGroups({leader, earlier}, 30s), 1u);
  EXPECT_FALSE(ProcessIdentity::groupHasLiveMembers(leader.pid)) << "the wait ended before the group did";
  EXPECT_TRUE(ProcessIdentity::groupHasLiveMembers(earlier.pid));
  EXPECT_TRUE(stale.task->isRunning());
  current.task->waitUntilExit();
  EXPECT_EQ(current.task->terminationStatus(), SIGKILL);
}

}  // namespace
}  // namespace platform
