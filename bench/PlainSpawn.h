// The signal state the plain sides of bench/download_overhead give each child
// they start, as the engine's launches do: every disposition the default,
// nothing blocked.
//
// Header only, plain C++ (those sides link nothing of the project).
#pragma once

#include <signal.h>
#include <spawn.h>

namespace downloadfigures {

// Sets the attributes' signal state and flags (with `moreFlags` beside).
inline void setDefaultSignals(posix_spawnattr_t& attributes, short moreFlags = 0) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | moreFlags));
}

}  // namespace downloadfigures
