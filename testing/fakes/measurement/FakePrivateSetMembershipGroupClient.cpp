/*
 * Installs a group client class in the runtime class registry whose fetches answer from
 * process-wide state. install() resets that state and registers the class with its factory and
 * selectors. Every instance's fetch counts itself, copies the installed group ID or error under
 * the state's mutex, and completes asynchronously on the global queue.
 */
#include "testing/fakes/measurement/FakePrivateSetMembershipGroupClient.h"

#include <any>
#include <mutex>

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/runtime/ClassRegistry.h"

namespace testkit {

namespace {

struct InstalledGroup {
  std::mutex mutex;
  std::string groupID;
  std::optional<platform::Error> error;
  int fetches = 0;
};

InstalledGroup& installedGroup() {
  // Allocated once and never destroyed, so it stays usable for calls made while the program exits.
  static InstalledGroup* const shared = new InstalledGroup();
  return *shared;
}

}  // namespace

void FakePrivateSetMembershipGroupClient::install(std::string groupID, std::optional<platform::Error> error) {
  // Removing any earlier class first lets a second install replace the first.
  uninstall();
  {
    InstalledGroup& state = installedGroup();
    std::lock_guard lock(state.mutex);
    state.groupID = std::move(groupID);
    state.error = std::move(error);
    // The count restarts at each install; uninstall leaves it and the last answer untouched.
    state.fetches = 0;
  }
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  registry.registerClass(kClassName, platform::ClassRegistry::kRootClass,
                         [] { return std::make_shared<FakePrivateSetMembershipGroupClient>(kClassName); });
  registry.addMethod(kClassName, kInitWithHashedInput, [](platform::Object* self, const platform::Arguments&) {
    // The initialiser returns the receiving object itself, cast to the group-client interface.
    return std::any(std::dynamic_pointer_cast<ODCPrivateSetMembershipGroupClient>(self->shared_from_this()));
  });
  registry.addMethod(kClassName, kFetchGroupIDWithNetwork,
                     [](platform::Object*, const platform::Arguments&) { return std::any(); });
}

void FakePrivateSetMembershipGroupClient::uninstall() { platform::ClassRegistry::shared().removeClass(kClassName); }

int FakePrivateSetMembershipGroupClient::fetchCount() {
  InstalledGroup& state = installedGroup();
  std::lock_guard lock(state.mutex);
  return state.fetches;
}

void FakePrivateSetMembershipGroupClient::fetchGroupIDWithNetwork(const std::shared_ptr<ZULNetwork>&,
                                                                  Completion completion) {
  std::string groupID;
  std::optional<platform::Error> error;
  {
    InstalledGroup& state = installedGroup();
    std::lock_guard lock(state.mutex);
    // Counted for every instance together, since the state is shared.
    ++state.fetches;
    groupID = state.groupID;
    error = state.error;
  }
  platform::globalQueue().async([completion = std::move(completion), groupID, error] {
    if (error) {
      // Exactly one of the two is passed: the error when one was installed, otherwise the group
      // ID.
      completion(std::nullopt, error);
    } else {
      completion(groupID, std::nullopt);
    }
  });
}

}  // namespace testkit
