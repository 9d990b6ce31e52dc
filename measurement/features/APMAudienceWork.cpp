#include "measurement/features/APMAudienceWork.h"

#include <algorithm>

APMAudienceWork::APMAudienceWork(int64_t steps, APMAudienceWork* outer) : m_left(steps), m_outer(outer) {}

bool APMAudienceWork::take(int64_t steps) {
  bool enough = true;
  for (APMAudienceWork* bound = this; bound != nullptr; bound = bound->m_outer) {
    // A bound is spent once more was asked of it than it had left.
    bound->m_left = bound->m_left >= steps ? bound->m_left - steps : -1;
    if (bound->m_left < 0) enough = false;
  }
  return enough;
}

bool APMAudienceWork::spent() const {
  for (const APMAudienceWork* bound = this; bound != nullptr; bound = bound->m_outer) {
    if (bound->m_left < 0) return true;
  }
  return false;
}

int64_t APMAudienceWork::left() const {
  int64_t least = m_left;
  for (const APMAudienceWork* bound = m_outer; bound != nullptr; bound = bound->m_outer) {
    least = std::min(least, bound->m_left);
  }
  return std::max<int64_t>(least, 0);
}

platform::Result<bool> APMAudienceWork::search(const platform::Regex& regex, const std::u16string& text) {
  constexpr int64_t kUnit = platform::Regex::kStepsPerTimeUnit;
  const int64_t units = left() / kUnit;
  int64_t unitsLeft = units;
  platform::Result<bool> found = regex.search(text, unitsLeft);
  // Whole units taken, and when the search ran into the bound's end (not its
  // own limit), all of what was left.
  const bool endedByBound = !found.ok() && unitsLeft <= 0;
  take(endedByBound ? left() + 1 : (units - unitsLeft) * kUnit);
  return found;
}

bool APMAudienceWork::noteSpent() {
  APMAudienceWork* bound = spentBound();
  if (bound == nullptr || bound->m_reported) return false;
  bound->m_reported = true;
  return true;
}

APMAudienceWork* APMAudienceWork::spentBound() {
  for (APMAudienceWork* bound = this; bound != nullptr; bound = bound->m_outer) {
    if (bound->m_left < 0) return bound;
  }
  return nullptr;
}
