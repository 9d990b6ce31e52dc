/*
 * Validates topic names, queues subscribe and unsubscribe requests in a persisted pending list,
 * and turns each request into a topic operation on a bounded queue. Public requests go to the
 * pending list, which holds this object as its weak delegate. The delegate callbacks test for a
 * token, archive the list to user defaults after each change, and call subscribeWithToken or
 * unsubscribeWithToken. Those validate the topic and trim the options before
 * updateSubscriptionWithToken, which needs check-in info to build the operation.
 */
#include "sdk/messaging/RIRMessagingPubSub.h"

#include "platform/storage/KeyedArchiver.h"
#include "platform/text/Regex.h"
#include "sdk/messaging/RIRMessagingDictionary.h"
#include "sdk/messaging/RIRMessagingErrors.h"
#include "sdk/messaging/RIRMessagingLogger.h"
#include "sdk/messaging/RIRMessagingTokenManager.h"
#include "sdk/messaging/RIRMessagingTopicOperation.h"
#include "sdk/utilities/ZULUserDefaults.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Codes for the shared logger only; errors handed to handlers carry the kRIRMessagingErrorCode
// values instead.
constexpr long kCodeSubscriptionFailed = 4001;
constexpr long kCodeUnsubscribed = 4002;
constexpr long kCodeSubscribed = 4003;
constexpr long kCodeInvalidSubscribeTopic = 9000;
constexpr long kCodeInvalidSubscribeOptions = 9001;
constexpr long kCodeInvalidUnsubscribeTopic = 9002;
constexpr long kCodeInvalidUnsubscribeOptions = 9003;
constexpr long kCodeArchiveFailed = 9004;
constexpr long kCodeUnarchiveFailed = 9005;
constexpr long kCodeNoCheckin = 11000;

constexpr int kMaxConcurrentTopicOperations = 10;

const platform::Regex& topicRegex() {
  // Compiled once on first use and never freed, so the returned reference stays valid for the
  // whole process.
  static const platform::Regex* regex = [] {
    platform::RegexOptions options;
    options.multiline = true;
    return new platform::Regex(platform::Regex::compile("/topics/([a-zA-Z0-9-_.~%]+)", options).value());
  }();
  return *regex;
}

}  // namespace

// Restoring sets the list's delegate with weak_from_this, which is empty until a shared_ptr owns
// the object, so it cannot run in the constructor.
std::shared_ptr<RIRMessagingPubSub> RIRMessagingPubSub::initWithTokenManager(
    std::shared_ptr<RIRMessagingTokenManager> tokenManager) {
  std::shared_ptr<RIRMessagingPubSub> pubsub(new RIRMessagingPubSub(std::move(tokenManager)));
  pubsub->restorePendingTopicsList();
  return pubsub;
}

RIRMessagingPubSub::RIRMessagingPubSub(std::shared_ptr<RIRMessagingTokenManager> tokenManager)
    : m_topicOperations(std::make_unique<platform::OperationQueue>(kMaxConcurrentTopicOperations)),
      m_tokenManager(std::move(tokenManager)) {}

// --- topic names -------------------------------------------------------------------

bool RIRMessagingPubSub::hasTopicsPrefix(const std::string& topic) {
  // rfind starting at position 0 only tests the start: "/topics/a" matches, "x/topics/a" does not.
  return topic.rfind(kRIRMessagingTopicsPrefix, 0) == 0;
}

std::string RIRMessagingPubSub::addPrefixToTopic(const std::string& topic) {
  // Idempotent: "news" becomes "/topics/news", and "/topics/news" is returned unchanged.
  return hasTopicsPrefix(topic) ? topic : kRIRMessagingTopicsPrefix + topic;
}

std::string RIRMessagingPubSub::removePrefixFromTopic(const std::string& topic) {
  // Strips one prefix: "/topics/news" becomes "news"; a name without the prefix is returned as
  // given.
  return hasTopicsPrefix(topic) ? topic.substr(std::string(kRIRMessagingTopicsPrefix).size()) : topic;
}

bool RIRMessagingPubSub::isValidTopicWithPrefix(const std::string& topic) {
  // The first match must start at 0 and span the whole name in UTF-16 units: "/topics/news"
  // matches 12 of 12 and passes, while "/topics/a b" matches only 9 of 11 and fails.
  platform::Result<std::optional<platform::RegexMatch>> match = topicRegex().firstMatch(topic);
  return match && match.value() && match.value()->location() == 0 &&
         match.value()->length() == Value::utf16Length(topic);
}

bool RIRMessagingPubSub::verifyPubSubOptions(const Dictionary& options) {
  // Options pass only when rcm_hasNonStringKeysOrValues finds no non-string key or value.
  return !rcm_hasNonStringKeysOrValues(options);
}

// --- requests ----------------------------------------------------------------------

void RIRMessagingPubSub::subscribeToTopic(const std::string& topic, Handler handler) {
  // Nothing is validated or sent here; the request is handed to the pending list, whose delegate
  // callbacks below do the work.
  m_pendingTopicUpdates->addOperationForTopic(topic, RIRMessagingTopicActionSubscribe, std::move(handler));
}

void RIRMessagingPubSub::unsubscribeFromTopic(const std::string& topic, Handler handler) {
  m_pendingTopicUpdates->addOperationForTopic(topic, RIRMessagingTopicActionUnsubscribe, std::move(handler));
}

void RIRMessagingPubSub::scheduleSync(bool /*immediately*/) {
  std::optional<std::string> token = m_tokenManager->defaultRCMToken();
  if (token && !token->empty()) m_pendingTopicUpdates->resumeOperationsIfNeeded();
}

void RIRMessagingPubSub::subscribeWithToken(const std::string& token, const std::string& topic,
                                            const std::optional<Dictionary>& options, Handler handler) {
  Dictionary checked = options ? options->copy() : Dictionary();
  // The topic is checked before options and check-in, so a bad name fails at once even without
  // check-in info; the handler may be empty.
  if (!isValidTopicWithPrefix(topic)) {
    const std::string reason = "Invalid subscription topic :'" + topic + "'";
    RIRMessagingSharedLogger().logFuncError(kCodeInvalidSubscribeTopic, reason);
    if (handler) handler(RIRMessagingErrors::messagingErrorWithCode(kRIRMessagingErrorCodeInvalidTopicName, reason));
    return;
  }
  // Bad options are logged but not rejected; their non-string values are trimmed in the call below
  // and the request goes on.
  if (!verifyPubSubOptions(checked)) {
    RIRMessagingSharedLogger().logFuncError(
        kCodeInvalidSubscribeOptions, "Invalid options passed to RIRMessagingPubSub with non-string keys or values.");
  }
  updateSubscriptionWithToken(token, topic, rcm_trimNonStringValues(checked), false, std::move(handler));
}

void RIRMessagingPubSub::unsubscribeWithToken(const std::string& token, const std::string& topic,
                                              const std::optional<Dictionary>& options, Handler handler) {
  Dictionary checked = options ? options->copy() : Dictionary();
  if (!isValidTopicWithPrefix(topic)) {
    const std::string reason = "Invalid topic name : '" + topic + "' for unsubscription.";
    RIRMessagingSharedLogger().logFuncError(kCodeInvalidUnsubscribeTopic, reason);
    if (handler) handler(RIRMessagingErrors::messagingErrorWithCode(kRIRMessagingErrorCodeInvalidTopicName, reason));
    return;
  }
  if (!verifyPubSubOptions(checked)) {
    RIRMessagingSharedLogger().logFuncError(
        kCodeInvalidUnsubscribeOptions, "Invalid options passed to RIRMessagingPubSub with non-string keys or values.");
  }
  updateSubscriptionWithToken(token, topic, rcm_trimNonStringValues(checked), true, std::move(handler));
}

void RIRMessagingPubSub::updateSubscriptionWithToken(const std::string& /*token*/, const std::string& topic,
                                                     const Dictionary& options, bool shouldDelete, Handler handler) {
  // Without check-in info no operation is built; this is logged at debug level and reported to the
  // handler with the missing-device-ID code.
  if (!m_tokenManager->hasValidCheckinInfo()) {
    const char* reason = "Device ID and checkin info is not found. Will not proceed with subscription/unsubscription.";
    RIRMessagingSharedLogger().logFuncDebug(kCodeNoCheckin, reason);
    if (handler) handler(RIRMessagingErrors::messagingErrorWithCode(kRIRMessagingErrorCodeMissingDeviceID, reason));
    return;
  }
  const RIRMessagingTopicAction action =
      shouldDelete ? RIRMessagingTopicActionUnsubscribe : RIRMessagingTopicActionSubscribe;
  auto operation = std::make_shared<RIRMessagingTopicOperation>(
      topic, action, m_tokenManager, options, [topic, action, handler](std::optional<platform::Error> error) {
        if (error) {
          RIRMessagingSharedLogger().logFuncError(kCodeSubscriptionFailed, "Failed to subscribe to topic " + topic);
        } else if (action == RIRMessagingTopicActionSubscribe) {
          RIRMessagingSharedLogger().logFuncInfo(kCodeSubscribed, "Successfully subscribed to topic " + topic);
        } else {
          RIRMessagingSharedLogger().logFuncInfo(kCodeUnsubscribed, "Successfully unsubscribed from topic " + topic);
        }
        if (handler) handler(error);
      });
  // The queue, built with kMaxConcurrentTopicOperations, decides when the operation runs.
  m_topicOperations->add(operation);
}

// --- the pending list --------------------------------------------------------------

void RIRMessagingPubSub::pendingTopicsList(RIRMessagingPendingTopicsList& /*list*/,
                                           const std::string& requestedUpdateForTopic, RIRMessagingTopicAction action,
                                           RIRMessagingTopicOperationCompletion completion) {
  // A missing token becomes an empty string and is passed on; both paths still validate the topic
  // and check for check-in info.
  const std::string token = m_tokenManager->defaultRCMToken().value_or("");
  if (action == RIRMessagingTopicActionSubscribe) {
    subscribeWithToken(token, requestedUpdateForTopic, std::nullopt, std::move(completion));
  } else {
    unsubscribeWithToken(token, requestedUpdateForTopic, std::nullopt, std::move(completion));
  }
}

void RIRMessagingPubSub::pendingTopicsListDidUpdate(RIRMessagingPendingTopicsList& list) {
  archivePendingTopicsList(list);
}

bool RIRMessagingPubSub::pendingTopicsListCanRequestTopicUpdates(RIRMessagingPendingTopicsList& /*list*/) {
  std::optional<std::string> token = m_tokenManager->defaultRCMToken();
  return token && !token->empty();
}

void RIRMessagingPubSub::archivePendingTopicsList(const RIRMessagingPendingTopicsList& list) {
  platform::Result<platform::Bytes> data = platform::KeyedArchiver::archivedData(list);
  // On archive failure the error is logged and the stored value is left as it was, so a later
  // restore reads the previous list.
  if (!data) {
    RIRMessagingSharedLogger().logFuncError(kCodeArchiveFailed,
                                            "Failed to archive topic list data " + data.error().description());
    return;
  }
  ZULUserDefaults::standardUserDefaults()->setObject(Value::data(data.value()), kRIRMessagingPendingSubscriptionsKey);
}

void RIRMessagingPubSub::restorePendingTopicsList() {
  // Classes are registered first so that the unarchiver, limited to archiveClasses(), can rebuild
  // the list.
  RIRMessagingPendingTopicsList::registerClasses();
  std::shared_ptr<RIRMessagingPendingTopicsList> list;
  std::optional<Value> stored =
      ZULUserDefaults::standardUserDefaults()->objectForKey(kRIRMessagingPendingSubscriptionsKey);
  // A missing key or a non-data value leaves list empty, and a fresh list is used.
  if (stored && stored->isData()) {
    platform::Result<Value> root =
        platform::KeyedUnarchiver::unarchivedObject(RIRMessagingPendingTopicsList::archiveClasses(), *stored->asData());
    if (root) {
      // dynamic_pointer_cast gives null when the archive holds another type, which also leads to a
      // fresh list.
      list = std::dynamic_pointer_cast<RIRMessagingPendingTopicsList>(platform::KeyedArchiver::unwrap(root.value()));
    } else {
      RIRMessagingSharedLogger().logFuncError(kCodeUnarchiveFailed,
                                              "Failed to unarchive topic list data " + root.error().description());
    }
  }
  m_pendingTopicUpdates = list ? list : std::make_shared<RIRMessagingPendingTopicsList>();
  // The list holds this object only weakly, so it does not keep the front alive.
  m_pendingTopicUpdates->setDelegate(weak_from_this());
}
