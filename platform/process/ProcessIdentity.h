// ProcessIdentity: a process told apart from any later one that gets the
// same number: its pid, its start time (clock ticks after boot, field 22 of
// /proc/<pid>/stat) and the boot it runs in (/proc/sys/kernel/random/boot_id).
// Kept on disk, it lets a later process find what an earlier one left
// running, and end it, without ever reaching an unrelated process that took
// the number since.
//
// endGroups() ends the process groups that the given processes led (each
// child of a download manager leads its own, under process-guard), whether
// their leaders still exist or not: SIGKILL to each live (not ended) member,
// then a wait, at most `wait`, until none is left. A group's number is not
// given out again while any process carries it, so while its leader still
// exists (ended but not reaped counts) every process of that number is a
// member, and the group is signalled whole. Once the leader is gone, a
// process of that number is taken for a member only when it started no
// earlier than the leader and its environment holds the leader's identity
// as the guard put it there (kGuardGroupVariable, guard/GuardProtocol.h),
// which only what the guard started inherits: a later group that took the
// number is left alone, as is every group whose leader's number now names a
// later process.
//
// Thread safety: plain functions, any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessIdentity {
  pid_t pid = 0;
  uint64_t startTime = 0;
  std::string boot;
  bool operator==(const ProcessIdentity&) const = default;

  // The fields of /proc/<pid>/stat that tell a process apart and its state.
  struct Stat {
    char state = 0;  // 'R', 'S', ... 'Z' (ended, not reaped), 'X'
    pid_t processGroup = 0;
    uint64_t startTime = 0;
  };
  // At most this much of a stat file is read.
  static constexpr size_t kMaxStatBytes = 4096;

  // The identity of the process `pid` now; none when there is none.
  static std::optional<ProcessIdentity> of(pid_t pid);
  // Whether the process it names still exists (ended but not reaped counts).
  bool isCurrent() const;
  // Whether it exists and has not ended.
  bool isRunning() const;

  static std::optional<Stat> parseStat(std::string_view text);
  // The running boot's id; empty when the system does not tell.
  static const std::string& currentBoot();
  // Whether a live process (not ended) is in process group `group`.
  static bool groupHasLiveMembers(pid_t group);
  // Number of processes that were live when signalled and have ended.
  static size_t endGroups(const std::vector<ProcessIdentity>& leaders, std::chrono::milliseconds wait);
};

}  // namespace platform
