/*
 * Keeps subscribe and unsubscribe requests for topics as an ordered list of batches, each holding
 * one action, and runs them one batch at a time through a delegate. addOperationForTopic merges a
 * request into the last batch when its action matches. resumeOperationsIfNeeded starts every topic
 * of the current batch that is not already in flight. topicDidComplete removes finished topics,
 * drops empty batches, asks the delegate to save, runs completions on the main queue and schedules
 * the next round. All state is guarded by the recursive m_mutex, and the list can be archived and
 * restored together with its batches.
 */
#include "sdk/messaging/RIRMessagingPendingTopicsList.h"

#include <algorithm>
#include <mutex>

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/net/URLError.h"
#include "platform/storage/ArchiveClassRegistry.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/time/Clock.h"
#include "sdk/messaging/RIRMessagingLogger.h"

using platform::KeyedArchiver;
using platform::RecursiveLock;
using platform::Value;

namespace {

constexpr long kCodeNoDelegate = 8000;

}  // namespace

void RIRMessagingPendingTopicsList::registerClasses() {
  // Registration runs once per process, letting an archive that names these two classes be decoded
  // back into them.
  static std::once_flag once;
  std::call_once(once, [] {
    platform::ArchiveClassRegistry::registerClass(
        RIRMessagingTopicBatch::kClassName,
        [](platform::KeyedUnarchiver& coder) -> std::shared_ptr<platform::Archivable> {
          return RIRMessagingTopicBatch::initWithCoder(coder);
        });
    platform::ArchiveClassRegistry::registerClass(
        kClassName,
        [](platform::KeyedUnarchiver& coder) -> std::shared_ptr<platform::Archivable> { return initWithCoder(coder); });
  });
}

std::vector<std::string> RIRMessagingPendingTopicsList::archiveClasses() {
  // The classes an unarchiver may accept for this list: the list itself, its batches, and the
  // containers and scalars they hold.
  return {kClassName,
          RIRMessagingTopicBatch::kClassName,
          KeyedArchiver::kArrayClass,
          KeyedArchiver::kSetClass,
          KeyedArchiver::kStringClass,
          KeyedArchiver::kNumberClass,
          KeyedArchiver::kDateClass};
}

std::shared_ptr<RIRMessagingPendingTopicsList> RIRMessagingPendingTopicsList::initWithCoder(
    platform::KeyedUnarchiver& coder) {
  auto list = std::make_shared<RIRMessagingPendingTopicsList>();
  platform::Result<Value> date = coder.decodeObject("ts", {KeyedArchiver::kDateClass});
  // The saved timestamp is optional; a missing or non-date value leaves m_archiveDate empty.
  if (date && date->isDate()) list->m_archiveDate = *date->asDate();
  platform::Result<Value> batches = coder.decodeObject(
      "batches", {KeyedArchiver::kArrayClass, RIRMessagingTopicBatch::kClassName, KeyedArchiver::kSetClass,
                  KeyedArchiver::kStringClass, KeyedArchiver::kNumberClass});
  // Without a decodable batches entry the whole list is rejected; items that are not batches are
  // skipped.
  if (!batches) return nullptr;
  if (auto array = batches->asArray()) {
    for (const Value& item : platform::Array(*array)) {
      if (auto batch = std::dynamic_pointer_cast<RIRMessagingTopicBatch>(KeyedArchiver::unwrap(item))) {
        list->m_topicBatches.push_back(std::move(batch));
      }
    }
  }
  // Restored batches with no topics are dropped before use.
  pruneTopicBatches(list->m_topicBatches);
  return list;
}

void RIRMessagingPendingTopicsList::encodeWith(KeyedArchiver& archiver) const {
  RecursiveLock lock(m_mutex);
  // The timestamp written is the time of this encoding, not the restored archive date.
  archiver.encodeObject("ts", Value::date(platform::Clock::current()->now()));
  platform::Array batches;
  for (const auto& batch : m_topicBatches) batches.append(KeyedArchiver::wrap(batch));
  archiver.encodeObject("batches", Value(batches));
}

void RIRMessagingPendingTopicsList::pruneTopicBatches(std::vector<std::shared_ptr<RIRMessagingTopicBatch>>& batches) {
  // Walks from the end, so erasing an element never shifts one that is still to be checked.
  for (size_t index = batches.size(); index-- > 0;) {
    if (!batches[index] || batches[index]->topics().empty()) batches.erase(batches.begin() + static_cast<long>(index));
  }
}

// Only URL-layer errors are retried; any other error finishes the topic and is passed to its
// completions.
bool RIRMessagingPendingTopicsList::subscriptionErrorIsRecoverable(const platform::Error& error) {
  // An answer past its limit would be as large when asked again: the caller
  // hears of it instead of the topic waiting for ever.
  return platform::URLError::is(error) && error.code != platform::URLError::kDataLengthExceedsMaximum;
}

void RIRMessagingPendingTopicsList::setDelegate(std::weak_ptr<RIRMessagingPendingTopicsListDelegate> delegate) {
  RecursiveLock lock(m_mutex);
  m_delegate = std::move(delegate);
}

size_t RIRMessagingPendingTopicsList::numberOfBatches() const {
  RecursiveLock lock(m_mutex);
  return m_topicBatches.size();
}

std::optional<double> RIRMessagingPendingTopicsList::archiveDate() const {
  RecursiveLock lock(m_mutex);
  return m_archiveDate;
}

std::vector<std::pair<RIRMessagingTopicAction, std::vector<std::string>>> RIRMessagingPendingTopicsList::batchSnapshot()
    const {
  RecursiveLock lock(m_mutex);
  std::vector<std::pair<RIRMessagingTopicAction, std::vector<std::string>>> out;
  for (const auto& batch : m_topicBatches) out.emplace_back(batch->action(), batch->topics());
  return out;
}

std::set<std::string> RIRMessagingPendingTopicsList::topicsInFlight() const {
  RecursiveLock lock(m_mutex);
  return m_topicsInFlight;
}

void RIRMessagingPendingTopicsList::addOperationForTopic(const std::string& topic, RIRMessagingTopicAction action,
                                                         RIRMessagingTopicOperationCompletion completion) {
  RecursiveLock lock(m_mutex);
  // Example: subscribe a, subscribe b, then unsubscribe a gives [subscribe {a, b}, unsubscribe
  // {a}]; a following subscribe c opens a third batch instead of joining the first.
  std::shared_ptr<RIRMessagingTopicBatch> batch = m_topicBatches.empty() ? nullptr : m_topicBatches.back();
  if (!batch || batch->action() != action) {
    batch = std::make_shared<RIRMessagingTopicBatch>(action);
    m_topicBatches.push_back(batch);
  }
  // When addTopic reports no addition, no save is asked for, but the completion is still queued
  // alongside the topic's others.
  const bool added = batch->addTopic(topic);
  if (added) {
    if (std::shared_ptr<RIRMessagingPendingTopicsListDelegate> delegate = m_delegate.lock()) {
      delegate->pendingTopicsListDidUpdate(*this);
    }
  }
  if (completion) batch->topicHandlers()[topic].push_back(std::move(completion));
  // The oldest batch goes first, restored ones included.
  bool becameCurrent = false;
  if (!m_currentBatch) {
    m_currentBatch = m_topicBatches.front();
    becameCurrent = true;
  }
  // Work starts when a new topic joins the batch being worked on or when a batch has just become
  // current; a topic added to a later batch waits for the current one to finish.
  if ((m_currentBatch == batch && added) || becameCurrent) scheduleResume();
}

void RIRMessagingPendingTopicsList::scheduleResume() {
  std::weak_ptr<RIRMessagingPendingTopicsList> weakSelf = weak_from_this();
  // Resumes on a background queue rather than on the caller's stack, and does nothing once the
  // list is destroyed.
  platform::globalQueue(platform::Qos::Background).async([weakSelf] {
    if (std::shared_ptr<RIRMessagingPendingTopicsList> self = weakSelf.lock()) self->resumeOperationsIfNeeded();
  });
}

void RIRMessagingPendingTopicsList::resumeOperationsIfNeeded() {
  RecursiveLock lock(m_mutex);
  if (!m_currentBatch && !m_topicBatches.empty()) m_currentBatch = m_topicBatches.front();
  if (!m_currentBatch || m_currentBatch->topics().empty()) return;
  std::shared_ptr<RIRMessagingPendingTopicsListDelegate> delegate = m_delegate.lock();
  if (!delegate) {
    RIRMessagingSharedLogger().logFuncError(kCodeNoDelegate, "Attempted to update pending topics without a delegate");
    return;
  }
  // The delegate can hold off requests; nothing is sent until the next resume.
  if (!delegate->pendingTopicsListCanRequestTopicUpdates(*this)) return;
  // Iterates a copy, since a delegate call that re-enters this list under the recursive lock may
  // change the batch's topics.
  for (const std::string& topic : std::vector<std::string>(m_currentBatch->topics())) {
    if (!m_topicsInFlight.count(topic)) beginUpdateForCurrentBatchTopic(topic);
  }
}

void RIRMessagingPendingTopicsList::beginUpdateForCurrentBatchTopic(const std::string& topic) {
  RIRMessagingTopicAction action;
  std::shared_ptr<RIRMessagingPendingTopicsListDelegate> delegate;
  {
    RecursiveLock lock(m_mutex);
    if (!m_currentBatch) return;
    // The topic is marked in flight before the request, so a later resume does not send the same
    // topic twice.
    m_topicsInFlight.insert(topic);
    action = m_currentBatch->action();
    delegate = m_delegate.lock();
  }
  if (!delegate) return;
  std::weak_ptr<RIRMessagingPendingTopicsList> weakSelf = weak_from_this();
  // Whatever thread the delegate completes on, the result is moved to a background queue and
  // ignored once the list is gone.
  delegate->pendingTopicsList(*this, topic, action, [weakSelf, topic](std::optional<platform::Error> error) {
    platform::globalQueue(platform::Qos::Background).async([weakSelf, topic, error] {
      if (std::shared_ptr<RIRMessagingPendingTopicsList> self = weakSelf.lock()) self->topicDidComplete(topic, error);
    });
  });
}

size_t RIRMessagingPendingTopicsList::completedRequests() const {
  RecursiveLock lock(m_mutex);
  return m_completedRequests;
}

void RIRMessagingPendingTopicsList::topicDidComplete(const std::string& topic, std::optional<platform::Error> error) {
  RecursiveLock lock(m_mutex);
  m_topicsInFlight.erase(topic);
  // Every result counts, failures included, and frees the topic for another attempt.
  ++m_completedRequests;
  // A recoverable error leaves the topic and its completions in the batch, to be sent again on a
  // later resume.
  if (error && subscriptionErrorIsRecoverable(*error)) return;
  if (!m_currentBatch) return;
  std::vector<RIRMessagingTopicOperationCompletion> callbacks;
  auto handlers = m_currentBatch->topicHandlers().find(topic);
  if (handlers != m_currentBatch->topicHandlers().end()) {
    callbacks = std::move(handlers->second);
    m_currentBatch->topicHandlers().erase(handlers);
  }
  // Example: the current batch is {a, b}; when a completes, {b} remains; when b completes, the
  // batch is empty, is removed from the list, and the next resume takes the new front batch.
  m_currentBatch->removeTopic(topic);
  if (m_currentBatch->topics().empty()) {
    m_topicBatches.erase(std::remove(m_topicBatches.begin(), m_topicBatches.end(), m_currentBatch),
                         m_topicBatches.end());
    m_currentBatch.reset();
  }
  // Saved before anyone hears of it: a program that ends right after the
  // completion must not find the topic pending at its next launch.
  if (std::shared_ptr<RIRMessagingPendingTopicsListDelegate> delegate = m_delegate.lock()) {
    delegate->pendingTopicsListDidUpdate(*this);
  }
  if (!callbacks.empty()) {
    // Each completion queued for the topic hears the same result on the main queue: no error on
    // success, or the unrecoverable error.
    platform::mainQueue().async([callbacks = std::move(callbacks), error] {
      for (const auto& callback : callbacks) callback(error);
    });
  }
  // Starts the next topic or batch, including after a batch has just been removed.
  scheduleResume();
}
