#include "platform/process/ProcessIdentity.h"

#include "platform/process/guard/GuardProtocol.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <thread>

namespace platform {

namespace {

// The start of a file of /proc, at most `limit` bytes; none when unreadable.
std::optional<std::string> readProcFile(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  size_t size = 0;
  while (size < limit) {
    const ssize_t n = ::read(fd, text.data() + size, limit - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(size);
  return size > 0 ? std::optional<std::string>(std::move(text)) : std::nullopt;
}

std::optional<ProcessIdentity::Stat> statOf(pid_t pid) {
  auto text = readProcFile("/proc/" + std::to_string(pid) + "/stat", ProcessIdentity::kMaxStatBytes);
  return text ? ProcessIdentity::parseStat(*text) : std::nullopt;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool isLive(char state) { return state != 'Z' && state != 'X'; }

}  // namespace

std::optional<ProcessIdentity::Stat> ProcessIdentity::parseStat(std::string_view text) {
  // "pid (name) state ppid pgrp ...": the name may hold spaces and ")", so
  // the fields are counted from the last ")".
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  size_t at = close + 1;
  while (fields.size() < 20) {
    at = text.find_first_not_of(" \n", at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(text.find_first_of(" \n", at), text.size());
    fields.push_back(text.substr(at, end - at));
    at = end;
  }
  // Fields 3 (state), 5 (process group) and 22 (start time).
  Stat stat;
  if (fields.size() < 20 || fields[0].size() != 1 || !parseNumber(fields[2], stat.processGroup) ||
      !parseNumber(fields[19], stat.startTime)) {
    return std::nullopt;
  }
  stat.state = fields[0][0];
  return stat;
}

const std::string& ProcessIdentity::currentBoot() {
  static const std::string boot = [] {
    std::string text = readProcFile("/proc/sys/kernel/random/boot_id", 64).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return boot;
}

std::optional<ProcessIdentity> ProcessIdentity::of(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<Stat> stat = statOf(pid);
  if (!stat) return std::nullopt;
  return ProcessIdentity{pid, stat->startTime, currentBoot()};
}

bool ProcessIdentity::isCurrent() const {
  if (boot.empty() || boot != currentBoot()) return false;
  const std::optional<ProcessIdentity> now = of(pid);
  return now && now->startTime == startTime;
}

bool ProcessIdentity::isRunning() const {
  if (boot.empty() || boot != currentBoot()) return false;
  const std::optional<Stat> stat = statOf(pid);
  return stat && stat->startTime == startTime && isLive(stat->state);
}

bool ProcessIdentity::groupHasLiveMembers(pid_t group) {
  // No member at all, not even an ended one: no need to look further.
  if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    if (!parseNumber(std::string_view(entry->d_name), pid)) continue;
    const std::optional<Stat> stat = statOf(pid);
    if (stat && stat->processGroup == group && isLive(stat->state)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

namespace {

// Whether the environment of `pid` (its /proc file, read a piece at a time)
// holds `entry` ("NAME=value") as one of its entries.
bool environmentHolds(pid_t pid, const std::string& entry) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Entries end with a 0 byte: the entry sought is one between two of them
  // (or at the start, where a 0 is put in front).
  const std::string sought = std::string(1, '\0') + entry + std::string(1, '\0');
  std::string window(1, '\0');
  char piece[16 * 1024];
  bool found = false;
  while (!found) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    window.append(piece, static_cast<size_t>(n));
    found = window.find(sought) != std::string::npos;
    // What may still begin the entry is kept for the next piece.
    if (window.size() >= sought.size()) window.erase(0, window.size() - (sought.size() - 1));
  }
  ::close(fd);
  return found;
}

// SIGKILL to the process, never to a later one of the same number: a pidfd
// names the process it was opened for, which is checked to be the one
// meant after opening it.
void killProcess(const ProcessIdentity& process) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0));
  if (pidfd >= 0) {
    if (process.isCurrent()) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
    return;
  }
#endif
  if (process.isCurrent()) ::kill(process.pid, SIGKILL);
}

}  // namespace

size_t ProcessIdentity::endGroups(const std::vector<ProcessIdentity>& leaders, std::chrono::milliseconds wait) {
  struct Group {
    ProcessIdentity leader;
    bool leaderExists;  // its number is still its own
    std::string mark;   // the guard's entry in its members' environments
  };
  std::vector<Group> groups;
  for (const ProcessIdentity& leader : leaders) {
    if (leader.pid <= 1 || leader.boot.empty() || leader.boot != currentBoot()) continue;
    const std::optional<Stat> now = statOf(leader.pid);
    // The number names a later process: its group is not the leader's.
    if (now && now->startTime != leader.startTime) continue;
    groups.push_back(
        {leader, now.has_value(),
         std::string(kGuardGroupVariable) + "=" + std::to_string(leader.pid) + ":" + std::to_string(leader.startTime)});
  }
  // Only processes of a leader's group are ended, and a group no process
  // belongs to cannot gain one (only a process of that very number could
  // start it again): such groups need no listing of every process, which
  // is the usual case: the children of an earlier run ended with it.
  groups.erase(std::remove_if(groups.begin(), groups.end(),
                              [](const Group& group) { return ::kill(-group.leader.pid, 0) != 0 && errno == ESRCH; }),
               groups.end());
  if (groups.empty()) return 0;
  // Each round lists the live members first, then signals those not
  // signalled before (a group signalled while it was listed would hide its
  // later members); rounds go on until none is live, so that one started
  // meanwhile is ended too.
  struct Found {
    ProcessIdentity process;
    const Group* group;
  };
  std::vector<ProcessIdentity> signalled;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    std::vector<Found> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) break;
    while (const dirent* entry = ::readdir(proc)) {
      pid_t pid = 0;
      if (!parseNumber(std::string_view(entry->d_name), pid)) continue;
      const std::optional<Stat> stat = statOf(pid);
      if (!stat || !isLive(stat->state)) continue;
      for (const Group& group : groups) {
        if (stat->processGroup != group.leader.pid || stat->startTime < group.leader.startTime) continue;
        if (!group.leaderExists && !environmentHolds(pid, group.mark)) continue;
        found.push_back({{pid, stat->startTime, currentBoot()}, &group});
      }
    }
    ::closedir(proc);
    for (const Found& member : found) {
      if (std::find(signalled.begin(), signalled.end(), member.process) != signalled.end()) continue;
      signalled.push_back(member.process);
      if (member.group->leaderExists) {
        ::kill(-member.group->leader.pid, SIGKILL);  // the whole group at once
      } else {
        killProcess(member.process);
      }
    }
    if (found.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return static_cast<size_t>(
      std::count_if(signalled.begin(), signalled.end(), [](const ProcessIdentity& p) { return !p.isRunning(); }));
}

}  // namespace platform
