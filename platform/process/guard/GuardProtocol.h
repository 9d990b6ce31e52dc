// What process-guard and its starters (Task, ProcessIdentity) agree on. C
// library only: the guard links nothing else.
#pragma once

#include <signal.h>

namespace platform {

// The termination signals the guard passes on to its program. The guard ends
// by one of them only as its program did; ended by any other signal
// (SIGKILL), it was killed itself, and its starter ends the rest of its
// group (Task).
inline constexpr int kGuardPassedOnSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// The variable the guard adds to its program's environment, and so to that
// of whatever the program starts: the guard's pid and start time (clock
// ticks after boot, as ProcessIdentity keeps them), "<pid>:<start>". Once the
// guard is gone, it tells the members of its group from a later group that
// took the same number (ProcessIdentity::endGroups).
inline constexpr char kGuardGroupVariable[] = "PROCESS_GUARD_GROUP";

}  // namespace platform
