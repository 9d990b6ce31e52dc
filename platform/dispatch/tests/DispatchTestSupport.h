// What the dispatch tests share: how long a test waits for asynchronous work
// before it counts it as hung.
#pragma once

namespace platform::testing_support {

inline constexpr double kGenerous = 30;  // seconds; only reached when something hangs

}  // namespace platform::testing_support
