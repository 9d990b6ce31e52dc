// APMAudienceWork: a bound on the work of evaluating audience filters. Each
// filter's own work is bounded (a regular-expression search by its engine
// limit), but a configuration of ordinary size can hold a thousand costly
// filters on one event name; their sum is bounded here, so that bundling
// never stalls the worker queue for long.
//
// Work is counted in steps: a filter row costs kRowSteps plus its encoded
// bytes (decoding it, reading its texts and lists), a string condition the
// length of the text it tests, a regular-expression search the engine steps
// it takes (platform::Regex::kStepsPerTimeUnit per time unit). Bundle
// building keeps one bound for a bundle (kBundleSteps, about a second of
// matching); each evaluation of an event or a user property has one of its
// own (kEventSteps) inside it. Once a bound is spent, the remaining filters
// are not evaluated: their stored results stay as they were.
//
// Worker queue only; a bound belongs to one evaluation or bundle.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text/Regex.h"
#include "platform/values/Error.h"

class APMAudienceWork {
 public:
  static constexpr int64_t kBundleSteps = 64'000'000;
  // Above one search's own engine limit, so that one costly search of an
  // event can always run to its end.
  static constexpr int64_t kEventSteps = 16'000'000;
  static constexpr int64_t kRowSteps = 256;

  // A bound of `steps`, inside `outer` when given (which must outlive it).
  explicit APMAudienceWork(int64_t steps, APMAudienceWork* outer = nullptr);
  APMAudienceWork(const APMAudienceWork&) = delete;
  APMAudienceWork& operator=(const APMAudienceWork&) = delete;

  // Takes steps here and from the bounds this one is inside; false once one
  // of them is spent (taking more than is left spends a bound).
  bool take(int64_t steps);
  // Whether this bound or one it is inside is spent.
  bool spent() const;
  // What is left: the least of this bound and those it is inside.
  int64_t left() const;

  // A search under what is left, taking the engine steps it took; a search
  // the bound ends fails with the platform's limit error and leaves the
  // bound spent.
  platform::Result<bool> search(const platform::Regex& regex, const std::u16string& text);

  // Marks the innermost spent bound as reported: YES when it was not yet
  // (the caller then writes its one line), NO afterwards or when none is
  // spent.
  bool noteSpent();

 private:
  // The innermost spent bound, or NULL.
  APMAudienceWork* spentBound();

  int64_t m_left;
  APMAudienceWork* m_outer;
  bool m_reported = false;
};
