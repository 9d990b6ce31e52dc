/*
 * Replaces and looks up method implementations in the shared platform::ClassRegistry. Replacing
 * and the checked lookup both run synchronously on one serial queue, so they never interleave with
 * each other. selector queries the registry directly, off the queue and without reporting
 * failures. Empty names and missing methods go to ZULAssertionHandler::handleFailure, and the code
 * then returns without touching the registry.
 */
#include "sdk/utilities/ZULSwizzler.h"

#include "platform/dispatch/SerialQueue.h"
#include "sdk/utilities/ZULAssertionHandler.h"

namespace {

const platform::SerialQueue& swizzlerQueue() {
  // Created on first use and never deleted, so the returned reference stays valid for the rest of
  // the process.
  static const platform::SerialQueue* queue = new platform::SerialQueue(ZULSwizzler::kQueueLabel);
  return *queue;
}

platform::MethodKind kindFor(bool isClassSelector) {
  return isClassSelector ? platform::MethodKind::Class : platform::MethodKind::Instance;
}

}  // namespace

void ZULSwizzler::swizzleClass(const std::string& className, const std::string& selector, bool isClassSelector,
                               platform::Implementation withBlock) {
  // The lambda captures by reference, which relies on sync finishing the block before swizzleClass
  // returns.
  swizzlerQueue().sync([&] {
    if (selector.empty()) ZULAssertionHandler::handleFailure("The selector cannot be NULL");
    if (className.empty()) ZULAssertionHandler::handleFailure("The class cannot be Nil");
    // Both empty-name failures are reported, one each, before the single early return.
    if (selector.empty() || className.empty()) return;
    platform::ClassRegistry& registry = platform::ClassRegistry::shared();
    const platform::MethodKind kind = kindFor(isClassSelector);
    // Only an existing method is replaced; a missing one is reported and the registry is left
    // unchanged.
    if (!registry.method(className, selector, kind)) {
      ZULAssertionHandler::handleFailure("You're attempting to swizzle a method that doesn't exist. (" + className +
                                         ", " + selector + ")");
      return;
    }
    registry.replaceMethod(className, selector, std::move(withBlock), kind);
  });
}

platform::Implementation ZULSwizzler::currentImplementationForClass(const std::string& className,
                                                                    const std::string& selector, bool isClassSelector) {
  // These checks run before the queue is entered; with both names empty, two failures are reported
  // and an empty Implementation is returned.
  if (selector.empty()) {
    ZULAssertionHandler::handleFailure("The selector cannot be NULL");
    if (className.empty()) ZULAssertionHandler::handleFailure("The class cannot be Nil");
    return {};
  }
  if (className.empty()) {
    ZULAssertionHandler::handleFailure("The class cannot be Nil");
    return {};
  }
  return swizzlerQueue().sync([&]() -> platform::Implementation {
    platform::Implementation implementation =
        platform::ClassRegistry::shared().method(className, selector, kindFor(isClassSelector));
    // A missing method is reported, and the empty implementation is still returned to the caller.
    if (!implementation) {
      ZULAssertionHandler::handleFailure("The Method for this class/selector combo doesn't exist (" + className + ", " +
                                         selector + ").");
    }
    return implementation;
  });
}

bool ZULSwizzler::selector(const std::string& selector, const std::string& existsInClass, bool isClassSelector) {
  // Empty names answer false without any failure report.
  if (selector.empty() || existsInClass.empty()) return false;
  return static_cast<bool>(platform::ClassRegistry::shared().method(existsInClass, selector, kindFor(isClassSelector)));
}
