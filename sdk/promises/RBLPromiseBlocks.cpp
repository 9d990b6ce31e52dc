// The combinators that start a promise from a block: async, do, retry, the
// wrap families; and the blocking await.
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/values/Exception.h"
#include "sdk/promises/RBLPromise.h"
#include "sdk/promises/internal/Resolve.h"

using platform::Error;
using platform::Value;

// ---- async --------------------------------------------------------------------

RBLPromisePtr RBLPromise::async(RBLAsyncBlock work) { return onQueueAsync(defaultDispatchQueue(), std::move(work)); }

RBLPromisePtr RBLPromise::onQueueAsync(const Queue& queue, RBLAsyncBlock work) {
  // A null work is reported through invalidParameter before any promise is made or anything is
  // dispatched.
  if (!work) platform::Exception::invalidParameter("work");
  // The pending result is created before dispatching and is returned without waiting for work to
  // run.
  RBLPromisePtr result = pendingPromise();
  // The closure holds result by shared pointer, so the pending promise stays alive until work
  // calls back, even if the caller drops the returned pointer.
  dispatchGroup().async(queue, [queue, result, work = std::move(work)] {
    // The fulfil callback passes the resolution and the queue to resolveFollowing rather than
    // fulfilling directly, because an RBLResolution can hold a promise or an error as well as a
    // plain value; the reject callback rejects result directly.
    work([queue, result](RBLResolution value) { rbl_internal::resolveFollowing(result, queue, std::move(value)); },
         [result](Error error) { result->reject(std::move(error)); });
  });
  return result;
}

RBLPromise::Property<RBLAsyncBlock> RBLPromise::async() {
  // The block captures nothing and forwards to the static async on the default queue, so it can be
  // stored and called any number of times.
  return [](RBLAsyncBlock work) { return async(std::move(work)); };
}

RBLPromise::QueueProperty<RBLAsyncBlock> RBLPromise::asyncOn() {
  // Same as async() except that the queue is chosen each time the block is called.
  return [](const Queue& queue, RBLAsyncBlock work) { return onQueueAsync(queue, std::move(work)); };
}

// ---- do -----------------------------------------------------------------------

RBLPromisePtr RBLPromise::do_(RBLDoBlock work) { return onQueueDo(defaultDispatchQueue(), std::move(work)); }

// Unlike onQueueAsync, work returns its resolution instead of calling back, so result is settled
// from whatever work returns as soon as it finishes on queue.
RBLPromisePtr RBLPromise::onQueueDo(const Queue& queue, RBLDoBlock work) {
  if (!work) platform::Exception::invalidParameter("work");
  RBLPromisePtr result = pendingPromise();
  dispatchGroup().async(
      queue, [queue, result, work = std::move(work)] { rbl_internal::resolveFollowing(result, queue, work()); });
  return result;
}

RBLPromise::QueueProperty<RBLDoBlock> RBLPromise::doOn() {
  return [](const Queue& queue, RBLDoBlock work) { return onQueueDo(queue, std::move(work)); };
}

// ---- retry --------------------------------------------------------------------

namespace {

// Shared state for one retry run; each scheduled attempt and each observer holds it through a
// shared pointer, so it lives until the last attempt has settled result.
struct Retry {
  platform::DispatchQueue queue;
  double delay;
  // May be null; a null condition means every failure is retried while attempts remain.
  RBLRetryCondition condition;
  RBLRetryBlock work;
  // The promise handed back to the caller, settled once by handle.
  RBLPromisePtr result;

  // Runs work synchronously on the calling thread: the caller's thread for the first attempt, a
  // thread of queue for every later one.
  static void attempt(const std::shared_ptr<Retry>& retry, int64_t remaining) {
    RBLResolution outcome = retry->work();
    // A promise outcome is waited on through observeOnQueue on the retry queue; its value or error
    // then goes to handle with the same remaining count.
    if (const RBLPromisePtr* promise = outcome.promise()) {
      (*promise)->observeOnQueue(
          retry->queue, [retry, remaining](const Value& value) { handle(retry, remaining, value); },
          [retry, remaining](const Error& error) { handle(retry, remaining, error); });
    } else {
      // A plain value or error outcome is judged at once, on this thread.
      handle(retry, remaining, std::move(outcome));
    }
  }

  // remaining counts retries left, not total attempts: with count 2, attempts run with remaining
  // 2, 1 and 0, so work runs up to three times and the third failure rejects.
  static void handle(const std::shared_ptr<Retry>& retry, int64_t remaining, RBLResolution outcome) {
    const Error* error = outcome.error();
    if (error == nullptr) {
      // Any outcome without an error ends the run and is passed to fulfill unchanged.
      retry->result->fulfill(std::move(outcome));
      return;
    }
    // The condition sees the remaining count before it is decremented, together with the error;
    // returning false stops retrying and rejects with that error even if attempts remain.
    if (remaining > 0 && (!retry->condition || retry->condition(remaining, *error))) {
      // The next attempt waits delay on queue and carries remaining - 1; a count of zero or less
      // rejects on the first failure without calling the condition.
      retry->queue.after(retry->delay, [retry, remaining] { attempt(retry, remaining - 1); });
    } else {
      retry->result->reject(*error);
    }
  }
};

}  // namespace

RBLPromisePtr RBLPromise::retry(RBLRetryBlock work) {
  // The shorter retry and attempts forms fill in kRetryDefaultAttempts, kRetryDefaultDelay, a null
  // condition and the default queue wherever none is given, then all reach the full
  // onQueueAttempts.
  return onQueueAttempts(defaultDispatchQueue(), kRetryDefaultAttempts, kRetryDefaultDelay, nullptr, std::move(work));
}

RBLPromisePtr RBLPromise::onQueueRetry(const Queue& queue, RBLRetryBlock work) {
  return onQueueAttempts(queue, kRetryDefaultAttempts, kRetryDefaultDelay, nullptr, std::move(work));
}

RBLPromisePtr RBLPromise::attempts(int64_t count, RBLRetryBlock work) {
  return onQueueAttempts(defaultDispatchQueue(), count, kRetryDefaultDelay, nullptr, std::move(work));
}

RBLPromisePtr RBLPromise::onQueueAttempts(const Queue& queue, int64_t count, RBLRetryBlock work) {
  return onQueueAttempts(queue, count, kRetryDefaultDelay, nullptr, std::move(work));
}

RBLPromisePtr RBLPromise::attempts(int64_t count, double delay, RBLRetryCondition condition, RBLRetryBlock work) {
  return onQueueAttempts(defaultDispatchQueue(), count, delay, std::move(condition), std::move(work));
}

RBLPromisePtr RBLPromise::onQueueAttempts(const Queue& queue, int64_t count, double delay, RBLRetryCondition condition,
                                          RBLRetryBlock work) {
  // Work is checked before the Retry state is built, so a null block starts nothing.
  if (!work) platform::Exception::invalidParameter("work");
  // The result lives inside the shared state so that handle can settle it from whichever attempt
  // ends the run.
  auto retry = std::make_shared<Retry>(Retry{queue, delay, std::move(condition), std::move(work), pendingPromise()});
  // Taken out before the first attempt, which may already settle it synchronously, so the caller
  // always gets this same promise.
  RBLPromisePtr result = retry->result;
  Retry::attempt(retry, count);  // the first attempt runs here, on the calling thread
  return result;
}

RBLPromise::Property<RBLRetryBlock> RBLPromise::retry() {
  return [](RBLRetryBlock work) { return retry(std::move(work)); };
}

RBLPromise::QueueProperty<RBLRetryBlock> RBLPromise::retryOn() {
  return [](const Queue& queue, RBLRetryBlock work) { return onQueueRetry(queue, std::move(work)); };
}

RBLPromise::Property<int64_t, double, RBLRetryCondition, RBLRetryBlock> RBLPromise::retryAgain() {
  return [](int64_t count, double delay, RBLRetryCondition condition, RBLRetryBlock work) {
    // retryAgain and retryAgainOn pass all four parameters through, the only block forms that take
    // a count, delay and condition.
    return attempts(count, delay, std::move(condition), std::move(work));
  };
}

RBLPromise::QueueProperty<int64_t, double, RBLRetryCondition, RBLRetryBlock> RBLPromise::retryAgainOn() {
  return [](const Queue& queue, int64_t count, double delay, RBLRetryCondition condition, RBLRetryBlock work) {
    return onQueueAttempts(queue, count, delay, std::move(condition), std::move(work));
  };
}

// ---- wrap families ------------------------------------------------------------

namespace {

// async on queue, handing work the completion handler that adapt builds from
// async's fulfil and reject callbacks.
template <typename Completion, typename Adapt>
RBLPromisePtr wrapOnQueue(const platform::DispatchQueue& queue, RBLWrapWork<Completion> work, Adapt adapt) {
  // Work is checked in the caller's context, before onQueueAsync dispatches anything.
  if (!work) platform::Exception::invalidParameter("work");
  return RBLPromise::onQueueAsync(
      queue, [work = std::move(work), adapt](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
        // Runs on queue through onQueueAsync; adapt turns async's fulfil and reject callbacks into
        // a typed handler, and Completion(...) converts that lambda into the handler type work
        // expects.
        work(Completion(adapt(std::move(fulfill), std::move(reject))));
      });
}

// Rejects with error when present, else resolves with value.
void settleWith(const RBLFulfillCallback& fulfill, const RBLRejectCallback& reject, const std::optional<Error>& error,
                RBLResolution value) {
  // The error is checked first, so a completion that passes both a value and an error rejects and
  // the value is dropped.
  if (error) {
    reject(*error);
  } else {
    fulfill(std::move(value));
  }
}

}  // namespace

// The queue-taking forms, each with its completion handler.
#define RBL_WRAP_ON_QUEUE(Name, Completion, ...)                                     \
  RBLPromisePtr RBLPromise::Name(const Queue& queue, RBLWrapWork<Completion> work) { \
    return wrapOnQueue<Completion>(queue, std::move(work), __VA_ARGS__);             \
  }

// A plain completion carries no data, so it fulfils with an empty Value; the reject callback is
// unused, so this family cannot reject through its completion.
RBL_WRAP_ON_QUEUE(onQueueWrapCompletion, RBLCompletion,
                  [](RBLFulfillCallback fulfill, RBLRejectCallback) { return [fulfill] { fulfill(Value()); }; })
RBL_WRAP_ON_QUEUE(onQueueWrapObjectCompletion, RBLObjectCompletion, [](RBLFulfillCallback fulfill, RBLRejectCallback) {
  // The object becomes the fulfilled value as it is.
  return [fulfill](Value object) { fulfill(std::move(object)); };
})
RBL_WRAP_ON_QUEUE(onQueueWrapErrorCompletion, RBLErrorCompletion,
                  [](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
                    // Only the error decides; success fulfils with an empty Value.
                    return
                        [fulfill, reject](std::optional<Error> error) { settleWith(fulfill, reject, error, Value()); };
                  })
RBL_WRAP_ON_QUEUE(onQueueWrapObjectOrErrorCompletion, RBLObjectOrErrorCompletion,
                  [](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
                    // Object first, error second; a present error wins over the object.
                    return [fulfill, reject](Value object, std::optional<Error> error) {
                      settleWith(fulfill, reject, error, std::move(object));
                    };
                  })
RBL_WRAP_ON_QUEUE(onQueueWrapErrorOrObjectCompletion, RBLErrorOrObjectCompletion,
                  [](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
                    // The same rule as the object-or-error form with the arguments in the other
                    // order.
                    return [fulfill, reject](std::optional<Error> error, Value object) {
                      settleWith(fulfill, reject, error, std::move(object));
                    };
                  })
RBL_WRAP_ON_QUEUE(onQueueWrap2ObjectsOrErrorCompletion, RBL2ObjectsOrErrorCompletion,
                  [](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
                    return [fulfill, reject](Value first, Value second, std::optional<Error> error) {
                      // The two objects become one array value, so first 1 and second 2 fulfil
                      // with [1, 2]; with an error present neither object is kept.
                      settleWith(fulfill, reject, error, Value::array({std::move(first), std::move(second)}));
                    };
                  })
RBL_WRAP_ON_QUEUE(onQueueWrapBoolCompletion, RBLBoolCompletion, [](RBLFulfillCallback fulfill, RBLRejectCallback) {
  // The bool, integer and double forms without an error argument wrap the scalar in a Value and
  // can only fulfil.
  return [fulfill](bool value) { fulfill(Value(value)); };
})
RBL_WRAP_ON_QUEUE(onQueueWrapBoolOrErrorCompletion, RBLBoolOrErrorCompletion,
                  [](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
                    return [fulfill, reject](bool value, std::optional<Error> error) {
                      // The scalar is wrapped in a Value only to be passed to settleWith; it is
                      // discarded when an error is present.
                      settleWith(fulfill, reject, error, Value(value));
                    };
                  })
RBL_WRAP_ON_QUEUE(onQueueWrapIntegerCompletion, RBLIntegerCompletion,
                  [](RBLFulfillCallback fulfill, RBLRejectCallback) {
                    return [fulfill](int64_t value) { fulfill(Value(value)); };
                  })
RBL_WRAP_ON_QUEUE(onQueueWrapIntegerOrErrorCompletion, RBLIntegerOrErrorCompletion,
                  [](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
                    return [fulfill, reject](int64_t value, std::optional<Error> error) {
                      settleWith(fulfill, reject, error, Value(value));
                    };
                  })
RBL_WRAP_ON_QUEUE(onQueueWrapDoubleCompletion, RBLDoubleCompletion, [](RBLFulfillCallback fulfill, RBLRejectCallback) {
  return [fulfill](double value) { fulfill(Value(value)); };
})
RBL_WRAP_ON_QUEUE(onQueueWrapDoubleOrErrorCompletion, RBLDoubleOrErrorCompletion,
                  [](RBLFulfillCallback fulfill, RBLRejectCallback reject) {
                    return [fulfill, reject](double value, std::optional<Error> error) {
                      settleWith(fulfill, reject, error, Value(value));
                    };
                  })

// The default-queue form and the two block properties of each family.
#define RBL_WRAP_FORMS(Family, OnQueue, Completion)                                                          \
  RBLPromisePtr RBLPromise::Family(RBLWrapWork<Completion> work) {                                           \
    return OnQueue(defaultDispatchQueue(), std::move(work));                                                 \
  }                                                                                                          \
  RBLPromise::Property<RBLWrapWork<Completion>> RBLPromise::Family() {                                       \
    return [](RBLWrapWork<Completion> work) { return Family(std::move(work)); };                             \
  }                                                                                                          \
  RBLPromise::QueueProperty<RBLWrapWork<Completion>> RBLPromise::Family##On() {                              \
    return [](const Queue& queue, RBLWrapWork<Completion> work) { return OnQueue(queue, std::move(work)); }; \
  }

RBL_WRAP_FORMS(wrapCompletion, onQueueWrapCompletion, RBLCompletion)
RBL_WRAP_FORMS(wrapObjectCompletion, onQueueWrapObjectCompletion, RBLObjectCompletion)
RBL_WRAP_FORMS(wrapErrorCompletion, onQueueWrapErrorCompletion, RBLErrorCompletion)
RBL_WRAP_FORMS(wrapObjectOrErrorCompletion, onQueueWrapObjectOrErrorCompletion, RBLObjectOrErrorCompletion)
RBL_WRAP_FORMS(wrapErrorOrObjectCompletion, onQueueWrapErrorOrObjectCompletion, RBLErrorOrObjectCompletion)
RBL_WRAP_FORMS(wrap2ObjectsOrErrorCompletion, onQueueWrap2ObjectsOrErrorCompletion, RBL2ObjectsOrErrorCompletion)
RBL_WRAP_FORMS(wrapBoolCompletion, onQueueWrapBoolCompletion, RBLBoolCompletion)
RBL_WRAP_FORMS(wrapBoolOrErrorCompletion, onQueueWrapBoolOrErrorCompletion, RBLBoolOrErrorCompletion)
RBL_WRAP_FORMS(wrapIntegerCompletion, onQueueWrapIntegerCompletion, RBLIntegerCompletion)
RBL_WRAP_FORMS(wrapIntegerOrErrorCompletion, onQueueWrapIntegerOrErrorCompletion, RBLIntegerOrErrorCompletion)
RBL_WRAP_FORMS(wrapDoubleCompletion, onQueueWrapDoubleCompletion, RBLDoubleCompletion)
RBL_WRAP_FORMS(wrapDoubleOrErrorCompletion, onQueueWrapDoubleOrErrorCompletion, RBLDoubleOrErrorCompletion)

#undef RBL_WRAP_FORMS
#undef RBL_WRAP_ON_QUEUE

// ---- await --------------------------------------------------------------------

platform::DispatchQueue RBLPromiseAwaitQueue() {
  // Allocated once on the first call under function-local static initialisation and never deleted,
  // so every await shares one concurrent queue for the life of the process.
  static platform::ConcurrentQueue* queue = new platform::ConcurrentQueue("com.zoruvu.RBLPromises.Await");
  return *queue;
}

// Blocks the calling thread until promise settles, then returns its value, or an empty Value after
// a rejection, with the error written through error when that pointer is non-null.
Value RBLPromiseAwait(const RBLPromisePtr& promise, std::optional<Error>* error) {
  if (!promise) platform::Exception::invalidParameter("promise");
  struct Outcome {
    platform::Semaphore done;
    Value value;
    std::optional<Error> error;
  };
  // Held by shared pointer so the state stays valid wherever the callbacks run, independent of
  // this frame.
  auto outcome = std::make_shared<Outcome>();
  // The callbacks run on the await queue, so the signal comes from one of its threads and not from
  // the thread blocked in done.wait().
  promise->chainOnQueue(
      RBLPromiseAwaitQueue(),
      [outcome](const Value& value) -> RBLResolution {
        // The value is stored before the signal, so the read after wait returns sees it.
        outcome->value = value;
        outcome->done.signal();
        // Returning the value, and the error below, keeps the chained promise settled the same way
        // as the awaited one; that chained promise is not kept.
        return value;
      },
      [outcome](const Error& e) -> RBLResolution {
        outcome->error = e;
        outcome->done.signal();
        return e;
      });
  outcome->done.wait();
  // On fulfilment this writes nullopt, overwriting whatever the caller's optional held.
  if (error) *error = outcome->error;
  return outcome->value;
}
