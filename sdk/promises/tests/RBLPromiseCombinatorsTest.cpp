/*
 * Tests the promise combinators: the chain helpers, reduce, all/any/race, async and do, the
 * completion-wrapping families, await, and delay, timeout and retry. Each test builds promises,
 * settles them directly or through queues, and checks the result with expectOutcome, which waits
 * for settlement before comparing. Table-driven cases run under SCOPED_TRACE so a failure names
 * its case. The time tests use a virtual clock: they advance it and then drain a serial queue, so
 * timer work scheduled on that queue has run before any assertion.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "sdk/promises/RBLPromise.h"
#include "sdk/promises/tests/PromiseTesting.h"
#include "testing/VirtualClockFixture.h"

namespace {

using platform::Error;
using platform::Value;
using promises_testing::PromiseTest;
using promises_testing::testError;
using promises_testing::waitSettled;
using State = RBLPromise::State;

// An expected outcome: a value or an error.
struct Expect {
  // Only the member that matches state is compared; build instances through the two factories
  // below so the unused member stays empty.
  State state;
  Value value;
  std::optional<Error> error;
  static Expect fulfilled(Value v) { return {State::Fulfilled, std::move(v), std::nullopt}; }
  static Expect rejected(Error e) { return {State::Rejected, Value(), std::move(e)}; }
};

// The ASSERT returns from this helper only, so the calling test goes on to its next check after a
// promise that never settled.
void expectOutcome(const RBLPromisePtr& promise, const Expect& expect) {
  ASSERT_TRUE(waitSettled(promise)) << "still pending";
  EXPECT_EQ(promise->state(), expect.state) << promise->description();
  if (expect.state == State::Fulfilled) {
    EXPECT_EQ(promise->value(), expect.value) << promise->description();
  } else {
    // Guards the dereference below; expect.error is always set when the factory rejected() built
    // the expectation.
    ASSERT_TRUE(promise->error().has_value());
    EXPECT_EQ(*promise->error(), *expect.error);
  }
}

class RBLPromiseCombinatorsTest : public PromiseTest {};

// ---- chains ---------------------------------------------------------------------

TEST_F(RBLPromiseCombinatorsTest, ChainFamiliesOnFulfilmentAndRejection) {
  const Error e = testError(1);
  struct Case {
    const char* name;
    RBLResolution source;
    // The block calls counter is passed by reference; each lambda below captures that reference,
    // and the promise block runs later on a queue. This is sound because the loop's counter
    // outlives expectOutcome, which waits for the block to have run.
    std::function<RBLPromisePtr(const RBLPromisePtr&, int& calls)> apply;
    Expect expect;
    int calls;
  };
  auto thenPlusOne = [](const RBLPromisePtr& p, int& calls) {
    return p->then([&calls](const Value& v) -> RBLResolution {
      ++calls;
      // integerValue() yields a 64-bit integer, so the expected value for 1 + 1 is written 2L.
      return v.integerValue() + 1;
    });
  };
  // The catch_ block returns nothing, so the rejection passes through unchanged, as the case
  // "catch runs and stays rejected" expects.
  auto catchIt = [](const RBLPromisePtr& p, int& calls) { return p->catch_([&calls](const Error&) { ++calls; }); };
  auto alwaysIt = [](const RBLPromisePtr& p, int& calls) { return p->always([&calls] { ++calls; }); };
  auto recover42 = [](const RBLPromisePtr& p, int& calls) {
    return p->recover([&calls](const Error&) -> RBLResolution {
      ++calls;
      return 42;
    });
  };
  auto recoverToError = [](const RBLPromisePtr& p, int& calls) {
    return p->recover([&calls](const Error&) -> RBLResolution {
      ++calls;
      // A recovery block that returns an error rejects the chain with that new error, not with the
      // original one.
      return testError(9);
    });
  };
  auto validateEven = [](const RBLPromisePtr& p, int& calls) {
    return p->validate([&calls](const Value& v) {
      ++calls;
      // A false predicate rejects with the ValidationFailure error; a rejected receiver skips the
      // predicate entirely, so calls stays 0.
      return v.integerValue() % 2 == 0;
    });
  };
  const Case cases[] = {
      {"then on value", 1, thenPlusOne, Expect::fulfilled(2L), 1},
      {"then passes rejection", e, thenPlusOne, Expect::rejected(e), 0},
      {"catch passes value", 1, catchIt, Expect::fulfilled(1), 0},
      {"catch runs and stays rejected", e, catchIt, Expect::rejected(e), 1},
      {"always on value", 1, alwaysIt, Expect::fulfilled(1), 1},
      {"always on error", e, alwaysIt, Expect::rejected(e), 1},
      {"recover passes value", 1, recover42, Expect::fulfilled(1), 0},
      {"recover turns error into 42", e, recover42, Expect::fulfilled(42), 1},
      {"recover returning an error", e, recoverToError, Expect::rejected(testError(9)), 1},
      {"validate yes", 2, validateEven, Expect::fulfilled(2), 1},
      {"validate no", 3, validateEven, Expect::rejected(RBLPromiseMakeError(RBLPromiseErrorCode::ValidationFailure)),
       1},
      {"validate keeps the receiver's error", e, validateEven, Expect::rejected(e), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    // An Error source gives an already rejected promise, while an integer source gives a fulfilled
    // one.
    RBLPromisePtr result = c.apply(RBLPromise::resolvedWith(c.source), calls);
    expectOutcome(result, c.expect);
    // Checked only after settlement, which means that cases expecting 0 prove the block was
    // skipped, not merely delayed.
    EXPECT_EQ(calls, c.calls);
  }
  // Pins the public error domain and the validation code; the timeout test below expects code 1 in
  // the same domain.
  EXPECT_EQ(RBLPromiseErrorDomain, std::string("com.zoruvu.RBLPromises.Error"));
  EXPECT_EQ(static_cast<int>(RBLPromiseErrorCode::ValidationFailure), 2);
}

TEST_F(RBLPromiseCombinatorsTest, BlockPropertyFormsCallTheirMethods) {
  platform::SerialQueue queue("test.promises.forms");
  std::string label;
  RBLPromisePtr viaProperty =
      RBLPromise::resolvedWith(1)->then()([](const Value& v) -> RBLResolution { return v.integerValue() * 10; });
  RBLPromisePtr viaQueueProperty = viaProperty->thenOn()(queue, [&](const Value& v) -> RBLResolution {
    label = platform::currentQueueLabel();
    return v.integerValue() + 1;
  });
  expectOutcome(viaQueueProperty, Expect::fulfilled(11L));
  EXPECT_EQ(label, "test.promises.forms");
  // Zero extra attempts, no delay and no condition, so the work runs once and its 5 settles the
  // result.
  expectOutcome(RBLPromise::retryAgain()(0, 0.0, nullptr, [] { return 5; }), Expect::fulfilled(5));
  expectOutcome(RBLPromise::doOn()(queue, [] { return 6; }), Expect::fulfilled(6));
  expectOutcome(RBLPromise::resolved()(testError(2))->catchOn()(queue, [](const Error&) {}),
                Expect::rejected(testError(2)));
}

// Each reducer result becomes the partial value for the next item: 0+1=1, 1+2=3, 3+3=6.
TEST_F(RBLPromiseCombinatorsTest, ReduceFoldsItemsAndStopsAtARejection) {
  auto add = [](const Value& partial, const Value& item) -> RBLResolution {
    return partial.integerValue() + item.integerValue();
  };
  expectOutcome(RBLPromise::resolvedWith(0)->reduce({1, 2, 3}, add), Expect::fulfilled(6L));

  RBLPromisePtr source = RBLPromise::resolvedWith(0);
  // With no items, reduce returns the very same promise pointer, not a new promise.
  EXPECT_EQ(source->reduce({}, add), source) << "no items: the receiver itself";

  std::vector<int64_t> seen;
  RBLPromisePtr stopped = RBLPromise::resolvedWith(0)->reduce({1, 2, 3}, [&](const Value& partial, const Value& item) {
    seen.push_back(item.integerValue());
    // Returning an error at item 2 rejects the fold; item 3 is never passed to the reducer, so
    // seen ends as {1, 2}.
    if (item.integerValue() == 2) return RBLResolution(testError(2));
    return RBLResolution(partial.integerValue() + item.integerValue());
  });
  expectOutcome(stopped, Expect::rejected(testError(2)));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
}

// ---- all, any, race ---------------------------------------------------------------

TEST_F(RBLPromiseCombinatorsTest, AllCollectsValuesInOrderOrTheFirstError) {
  // An empty list is fulfilled synchronously with an empty array.
  RBLPromisePtr empty = RBLPromise::all({});
  EXPECT_TRUE(empty->isFulfilled()) << "already fulfilled when returned";
  EXPECT_EQ(empty->value(), Value::array());

  RBLPromisePtr late = RBLPromise::pendingPromise();
  // Elements may be pending promises, plain values or settled promises; the result keeps input
  // order, not settle order, giving [1, 2, null].
  RBLPromisePtr mixed = RBLPromise::all({late, 2, RBLPromise::resolvedWith(nullptr)});
  // Pumps the main queue so the check below shows all() really waits for late.
  runFor(0.02);
  EXPECT_TRUE(mixed->isPending());
  late->fulfill(1);
  expectOutcome(mixed, Expect::fulfilled(Value::array({1, 2, Value()})));

  RBLPromisePtr stillPending = RBLPromise::pendingPromise();
  // A plain error element rejects at once, without waiting for the pending element.
  expectOutcome(RBLPromise::all({stillPending, testError(3)}), Expect::rejected(testError(3)));
  EXPECT_TRUE(stillPending->isPending());
  // all() has already rejected; settling the leftover promise changes nothing in that result.
  stillPending->fulfill(0);

  RBLPromisePtr failing = RBLPromise::pendingPromise();
  // The third element never settles; the rejection of the second one alone is enough to reject the
  // combination.
  RBLPromisePtr rejected = RBLPromise::all({RBLPromise::resolvedWith(1), failing, RBLPromise::pendingPromise()});
  failing->reject(testError(4));
  expectOutcome(rejected, Expect::rejected(testError(4)));
}

TEST_F(RBLPromiseCombinatorsTest, AnyWaitsForEveryElementThenCombines) {
  platform::SerialQueue queue("test.promises.any");
  // Both already rejected: the first callback to run finds nothing pending.
  expectOutcome(
      RBLPromise::onQueueAny(queue, {RBLPromise::resolvedWith(testError(1)), RBLPromise::resolvedWith(testError(2))}),
      Expect::rejected(testError(1)));

  RBLPromisePtr combined = RBLPromise::any({RBLPromise::resolvedWith(testError(1)), RBLPromise::resolvedWith(5)});
  ASSERT_TRUE(waitSettled(combined));
  ASSERT_TRUE(combined->isFulfilled());
  const Value& array = combined->value();
  ASSERT_EQ(array.asArray()->size(), 2u);
  // A rejected element appears in the fulfilled array as an error wrapped in a Value;
  // errorFromValue unwraps it.
  EXPECT_EQ(RBLPromise::errorFromValue(array[0]), testError(1));
  EXPECT_EQ(array[1], Value(5));

  // A plain error element is a rejected element, not an immediate rejection.
  RBLPromisePtr late = RBLPromise::pendingPromise();
  // Unlike all(), a plain error element here is treated as one rejected element, and the
  // combination keeps waiting for the pending one.
  RBLPromisePtr waiting = RBLPromise::any({testError(3), late});
  runFor(0.02);
  EXPECT_TRUE(waiting->isPending());
  late->fulfill("ok");
  ASSERT_TRUE(waitSettled(waiting));
  EXPECT_EQ(waiting->value()[1], Value("ok"));

  // Read without waiting, so an empty any() is already fulfilled, with an empty array, when it
  // returns.
  EXPECT_EQ(RBLPromise::any({})->value(), Value::array());
}

TEST_F(RBLPromiseCombinatorsTest, RaceTakesTheFirstToSettle) {
  RBLPromisePtr pending = RBLPromise::pendingPromise();
  // A plain value element counts as already settled, so it wins over the pending promise.
  expectOutcome(RBLPromise::race({pending, 7}), Expect::fulfilled(7));

  RBLPromisePtr slow = RBLPromise::pendingPromise();
  RBLPromisePtr fast = RBLPromise::pendingPromise();
  RBLPromisePtr race = RBLPromise::race({slow, fast});
  runFor(0.02);
  // The first element to settle wins even when it rejects; the later fulfilment of slow is
  // ignored.
  fast->reject(testError(8));
  expectOutcome(race, Expect::rejected(testError(8)));
  slow->fulfill(1);
  runFor(0.02);
  EXPECT_TRUE(race->isRejected());
  pending->fulfill(0);
}

// ---- async, do, wrap ---------------------------------------------------------------

TEST_F(RBLPromiseCombinatorsTest, AsyncAndDoResolveByTheResolvingRule) {
  platform::SerialQueue queue("test.promises.async");
  std::string label;
  // The work block runs on the given queue, and the callbacks it receives may be called from any
  // thread; only the first call settles the promise.
  RBLPromisePtr fromThread = RBLPromise::onQueueAsync(queue, [&](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
    label = platform::currentQueueLabel();
    std::thread([fulfill, reject] {
      fulfill("first");
      reject(testError(1));
      fulfill("second");
    }).detach();
  });
  expectOutcome(fromThread, Expect::fulfilled("first"));
  EXPECT_EQ(label, "test.promises.async");

  RBLPromisePtr inner = RBLPromise::pendingPromise();
  RBLPromisePtr following =
      RBLPromise::async([inner](RBLFulfillCallback fulfill, RBLRejectCallback) { fulfill(inner); });
  runFor(0.02);
  EXPECT_TRUE(following->isPending());
  inner->fulfill(3);
  expectOutcome(following, Expect::fulfilled(3));

  expectOutcome(RBLPromise::do_([] { return 4; }), Expect::fulfilled(4));
  expectOutcome(RBLPromise::onQueueDo(queue, []() -> RBLResolution { return testError(5); }),
                Expect::rejected(testError(5)));
  // do_ applies the same rule as a chain block: a returned value fulfils, an error rejects and a
  // promise is followed.
  expectOutcome(RBLPromise::do_([]() -> RBLResolution { return RBLPromise::resolvedWith(6); }), Expect::fulfilled(6));
}

TEST_F(RBLPromiseCombinatorsTest, WrapFamiliesSettleFromTheFirstCompletionCall) {
  const Error e = testError(1);
  // An empty optional stands for "no error" in the error-completion forms.
  const std::optional<Error> none;
  struct Case {
    const char* name;
    std::function<RBLPromisePtr()> make;
    Expect expect;
  };
  // Each handler is called twice; the second call must change nothing.
  const Case cases[] = {
      {"completion",
       [] {
         // A completion with no arguments fulfils with the null value.
         return RBLPromise::wrapCompletion([](RBLCompletion h) {
           h();
           h();
         });
       },
       Expect::fulfilled(Value())},
      {"object",
       [] {
         return RBLPromise::wrapObjectCompletion([](RBLObjectCompletion h) {
           h("o");
           h("x");
         });
       },
       Expect::fulfilled("o")},
      {"object that is an error",
       [e] { return RBLPromise::wrapObjectCompletion([e](RBLObjectCompletion h) { h(RBLPromise::errorAsValue(e)); }); },
       Expect::rejected(e)},
      {"error nil", [none] { return RBLPromise::wrapErrorCompletion([none](RBLErrorCompletion h) { h(none); }); },
       Expect::fulfilled(Value())},
      {"error",
       [e] {
         return RBLPromise::wrapErrorCompletion([e](RBLErrorCompletion h) {
           h(e);
           h(std::nullopt);
         });
       },
       Expect::rejected(e)},
      {"object or error: value",
       [e] {
         return RBLPromise::wrapObjectOrErrorCompletion([e](RBLObjectOrErrorCompletion h) {
           h("v", std::nullopt);
           h("w", e);
         });
       },
       Expect::fulfilled("v")},
      {"object or error: both",
       [e] { return RBLPromise::wrapObjectOrErrorCompletion([e](RBLObjectOrErrorCompletion h) { h("v", e); }); },
       Expect::rejected(e)},
      {"error or object",
       [] { return RBLPromise::wrapErrorOrObjectCompletion([](RBLErrorOrObjectCompletion h) { h(std::nullopt, 8); }); },
       Expect::fulfilled(8)},
      {"two objects with a nil",
       [] {
         // The two objects are returned as a two-element array, with the null kept in place.
         return RBLPromise::wrap2ObjectsOrErrorCompletion(
             [](RBL2ObjectsOrErrorCompletion h) { h(Value(), "b", std::nullopt); });
       },
       Expect::fulfilled(Value::array({Value(), "b"}))},
      {"two objects and an error",
       [e] { return RBLPromise::wrap2ObjectsOrErrorCompletion([e](RBL2ObjectsOrErrorCompletion h) { h(1, 2, e); }); },
       Expect::rejected(e)},
      {"bool",
       [] {
         return RBLPromise::wrapBoolCompletion([](RBLBoolCompletion h) {
           h(true);
           h(false);
         });
       },
       Expect::fulfilled(true)},
      {"bool or error",
       [e] { return RBLPromise::wrapBoolOrErrorCompletion([e](RBLBoolOrErrorCompletion h) { h(true, e); }); },
       Expect::rejected(e)},
      {"integer", [] { return RBLPromise::wrapIntegerCompletion([](RBLIntegerCompletion h) { h(-5); }); },
       Expect::fulfilled(int64_t{-5})},
      {"integer or error",
       [] {
         return RBLPromise::wrapIntegerOrErrorCompletion([](RBLIntegerOrErrorCompletion h) { h(9, std::nullopt); });
       },
       Expect::fulfilled(int64_t{9})},
      {"double", [] { return RBLPromise::wrapDoubleCompletion([](RBLDoubleCompletion h) { h(2.5); }); },
       Expect::fulfilled(2.5)},
      {"double or error",
       [e] { return RBLPromise::wrapDoubleOrErrorCompletion([e](RBLDoubleOrErrorCompletion h) { h(2.5, e); }); },
       Expect::rejected(e)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectOutcome(c.make(), c.expect);
  }

  // A handler called later from another thread.
  RBLPromisePtr later = RBLPromise::wrapObjectOrErrorCompletionOn()(
      platform::SerialQueue("test.promises.wrap"),
      [](RBLObjectOrErrorCompletion h) { std::thread([h] { h("late", std::nullopt); }).detach(); });
  expectOutcome(later, Expect::fulfilled("late"));
}

// ---- await ---------------------------------------------------------------------------

TEST_F(RBLPromiseCombinatorsTest, AwaitBlocksABackgroundThreadUntilSettled) {
  RBLPromisePtr fulfilled = RBLPromise::pendingPromise();
  RBLPromisePtr rejected = RBLPromise::pendingPromise();
  std::atomic<bool> done{false};
  Value value;
  // Starts set, so the check below proves that await clears the error slot when the promise
  // fulfils.
  std::optional<Error> valueError = testError(0);
  // Starts non-null, so the check below proves that await returns the null value when the promise
  // rejects.
  Value nothing = "unset";
  std::optional<Error> error;
  std::thread waiter([&] {
    value = RBLPromiseAwait(fulfilled, &valueError);
    nothing = RBLPromiseAwait(rejected, &error);
    done = true;
  });
  runFor(0.02);
  // The waiter thread is still blocked inside the first await, because fulfilled is pending.
  EXPECT_FALSE(done.load());
  fulfilled->fulfill(11);
  // The settling work comes from the main queue, which this thread keeps pumping.
  RBLPromise::async([rejected](RBLFulfillCallback, RBLRejectCallback) { rejected->reject(testError(12)); });
  // runUntil keeps pumping the main queue, which delivers the rejection the waiter thread is
  // blocked on.
  ASSERT_TRUE(testkit::runUntil([&] { return done.load(); }));
  waiter.join();
  EXPECT_EQ(value, Value(11));
  EXPECT_FALSE(valueError.has_value());
  EXPECT_TRUE(nothing.isNull());
  EXPECT_EQ(error, testError(12));
}

TEST_F(RBLPromiseCombinatorsTest, AwaitInsideASerialQueueTask) {
  platform::SerialQueue worker("test.promises.await");
  platform::SerialQueue other("test.promises.other");
  // The worker task blocks in await while the work runs on a different serial queue, and the
  // resulting value is returned through sync.
  Value seen = worker.sync([&] { return RBLPromiseAwait(RBLPromise::onQueueDo(other, [] { return "from other"; })); });
  EXPECT_EQ(seen, Value("from other"));
}

// ---- time: delay, timeout, retry on the virtual clock -------------------------------

class RBLPromiseTimeTest : public PromiseTest {
 protected:
  // Owns the virtual clock for the lifetime of the fixture; clock() gives access to it.
  testkit::VirtualClockScope m_clockScope;
  platform::VirtualClock& clock() { return *m_clockScope.clock(); }
  platform::SerialQueue m_queue{"test.promises.time"};
  void flush() {
    // An empty sync task returns only after every task already queued on the serial queue has run.
    m_queue.sync([] {});
  }
  void advance(double seconds) {
    // Timers due at the new time queue their work on m_queue; flush then makes that work run
    // before the test checks state.
    clock().advance(seconds);
    flush();
  }
};

TEST_F(RBLPromiseTimeTest, DelayFulfilsAfterTheIntervalAndRejectsAtOnce) {
  // The delay is 2.0 seconds: at 1.999 the promise is still pending, and at exactly 2.0 it is
  // fulfilled with the source value.
  RBLPromisePtr delayed = RBLPromise::resolvedWith(1)->onQueueDelay(m_queue, 2.0);
  flush();
  advance(1.999);
  EXPECT_TRUE(delayed->isPending());
  advance(0.001);
  EXPECT_TRUE(delayed->isFulfilled());
  EXPECT_EQ(delayed->value(), Value(1));

  // A rejected source is passed on without the delay; one flush is enough to see the rejection.
  RBLPromisePtr rejected = RBLPromise::resolvedWith(testError(1))->onQueueDelay(m_queue, 2.0);
  flush();
  EXPECT_TRUE(rejected->isRejected());
}

TEST_F(RBLPromiseTimeTest, TimeoutRejectsWithCodeOneUnlessTheOutcomeComesFirst) {
  RBLPromisePtr never = RBLPromise::pendingPromise();
  // The timeout is 0.5 seconds: pending at 0.49, then rejected at 0.50 with code 1 and an empty
  // userInfo.
  RBLPromisePtr timedOut = never->onQueueTimeout(m_queue, 0.5);
  advance(0.49);
  EXPECT_TRUE(timedOut->isPending());
  advance(0.01);
  ASSERT_TRUE(timedOut->isRejected());
  EXPECT_EQ(timedOut->error()->domain, "com.zoruvu.RBLPromises.Error");
  EXPECT_EQ(timedOut->error()->code, 1);
  EXPECT_TRUE(timedOut->error()->userInfo.empty());
  never->fulfill(0);

  RBLPromisePtr source = RBLPromise::pendingPromise();
  RBLPromisePtr inTime = source->onQueueTimeout(m_queue, 0.5);
  advance(0.1);
  source->fulfill(2);
  flush();
  advance(1.0);  // the timer still fires; it changes nothing
  EXPECT_TRUE(inTime->isFulfilled());
  EXPECT_EQ(inTime->value(), Value(2));

  RBLPromisePtr failing = RBLPromise::pendingPromise();
  RBLPromisePtr failedInTime = failing->onQueueTimeout(m_queue, 0.5);
  // The source rejects before the timer fires, so the result carries the source's error rather
  // than the timeout error.
  failing->reject(testError(3));
  advance(1.0);
  EXPECT_EQ(failedInTime->error(), testError(3));
}

TEST_F(RBLPromiseTimeTest, RetryCountsAttemptsAndWaitsBetweenThem) {
  std::atomic<int> calls{0};
  std::vector<int64_t> conditionCounts;
  // Two retries after the first attempt make three calls in total, 5.0 seconds apart; the
  // condition receives the remaining count 2 and then 1, and it is not asked after the last
  // attempt.
  RBLPromisePtr result = RBLPromise::onQueueAttempts(
      m_queue, 2, 5.0,
      [&](int64_t remaining, const Error&) {
        conditionCounts.push_back(remaining);
        return true;
      },
      [&]() -> RBLResolution { return testError(++calls); });
  EXPECT_EQ(calls.load(), 1) << "the first attempt runs on the calling thread";
  advance(4.9);
  EXPECT_EQ(calls.load(), 1);
  advance(0.1);
  EXPECT_EQ(calls.load(), 2);
  advance(5.0);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_TRUE(result->isRejected());
  EXPECT_EQ(result->error(), testError(3)) << "the last error";
  EXPECT_EQ(conditionCounts, (std::vector<int64_t>{2, 1}));
  // After the last attempt no further timer is armed, so the call count stays at 3.
  advance(100);
  EXPECT_EQ(calls.load(), 3);
}

TEST_F(RBLPromiseTimeTest, RetryStopsOnSuccessOrWhenTheConditionSaysNo) {
  int calls = 0;
  // The first attempt runs synchronously, and a plain value settles the promise before
  // onQueueRetry returns.
  RBLPromisePtr plain = RBLPromise::onQueueRetry(m_queue, [&] {
    ++calls;
    return 5;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(plain->isFulfilled()) << "a plain value settles in the first attempt";

  calls = 0;
  // A condition that returns false stops after the first failure; advancing the clock runs no
  // further attempts.
  RBLPromisePtr refused = RBLPromise::onQueueAttempts(
      m_queue, 3, 1.0, [](int64_t, const Error&) { return false; },
      [&]() -> RBLResolution {
        ++calls;
        return testError(1);
      });
  advance(10);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(refused->error(), testError(1));

  // Work returning promises: a rejected one is retried after the default delay.
  calls = 0;
  // A rejected promise returned by the work counts as a failed attempt; the retry comes after a
  // default delay of 1 second, as 0.999 and then 0.001 show.
  RBLPromisePtr recovered = RBLPromise::onQueueRetry(m_queue, [&]() -> RBLResolution {
    ++calls;
    return calls == 1 ? RBLPromise::resolvedWith(testError(1)) : RBLPromise::resolvedWith("ok");
  });
  flush();
  advance(0.999);
  EXPECT_EQ(calls, 1);
  advance(0.001);
  // The second attempt returns a promise, and its outcome reaches the result through a queued
  // task, which this flush drains.
  flush();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(recovered->value(), Value("ok"));
}

}  // namespace
