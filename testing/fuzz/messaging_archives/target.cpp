// Stored messaging archives: a token record from the keychain and the
// pending-topics list from user defaults. Never a crash; whatever decodes
// writes back and reads back the same.
#include <cstddef>
#include <cstdint>

#include "platform/storage/KeyedArchiver.h"
#include "platform/storage/KeyedUnarchiver.h"
#include "sdk/messaging/RIRMessagingPendingTopicsList.h"
#include "sdk/messaging/RIRMessagingTokenStore.h"
#include "testing/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::Bytes bytes(data, data + size);
  // A token record that decodes is archived again and decoded from that archive, and the copy must
  // match its token, scope, authorized entity and app version.
  if (auto info = RIRMessagingTokenStore::tokenInfoFromKeychainItem(bytes)) {
    auto archived = RIRMessagingTokenStore::archivedTokenInfo(*info);
    FUZZ_CHECK(archived.ok());
    auto again = RIRMessagingTokenStore::tokenInfoFromKeychainItem(archived.value());
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->token() == info->token() && again->scope() == info->scope() &&
               again->authorizedEntity() == info->authorizedEntity() && again->appVersion() == info->appVersion());
    // Only whether APNS info is present is compared, so the copy has it exactly when the original
    // does.
    FUZZ_CHECK(static_cast<bool>(again->APNSInfo()) == static_cast<bool>(info->APNSInfo()));
  }

  RIRMessagingPendingTopicsList::registerClasses();
  auto root = platform::KeyedUnarchiver::unarchivedObject(RIRMessagingPendingTopicsList::archiveClasses(), bytes);
  if (root) {
    // Unwrapping gives the root object; a root of any other class makes this cast null, and the
    // input then gets no list checks.
    auto list = std::dynamic_pointer_cast<RIRMessagingPendingTopicsList>(platform::KeyedArchiver::unwrap(root.value()));
    if (list) {
      // In every batch of a decoded list, the second member must hold at least one entry.
      for (const auto& batch : list->batchSnapshot()) FUZZ_CHECK(!batch.second.empty());
      auto archived = platform::KeyedArchiver::archivedData(*list);
      FUZZ_CHECK(archived.ok());
      // The list goes back through the same class set it was decoded with, and the copy's batch
      // snapshot must equal the original's.
      auto back = platform::KeyedUnarchiver::unarchivedObject(RIRMessagingPendingTopicsList::archiveClasses(),
                                                              archived.value());
      FUZZ_CHECK(back.ok());
      auto copy =
          std::dynamic_pointer_cast<RIRMessagingPendingTopicsList>(platform::KeyedArchiver::unwrap(back.value()));
      FUZZ_CHECK(copy && copy->batchSnapshot() == list->batchSnapshot());
    }
  }
  return 0;
}
