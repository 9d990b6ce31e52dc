/*
 * Keeps one lifecycle object that listens for the application's background, foreground and
 * terminate notifications. It relays each one as a call to the upload coordinator and then to the
 * registrar. The object is created on the first call to sharedInstance, which load triggers, and
 * the observers are registered only at that point.
 */
#include "sdk/transport/ZDTCORLifecycle.h"

#include "sdk/transport/ZDTCORConsoleLogger.h"
#include "sdk/transport/ZDTCORRegistrar.h"
#include "sdk/transport/ZDTCORUploadCoordinator.h"

void ZDTCORLifecycle::load() { sharedInstance(); }

std::shared_ptr<ZDTCORLifecycle> ZDTCORLifecycle::sharedInstance() {
  // The heap-held pointer is never deleted, so the instance outlives static destruction; the
  // static initializer runs once even with concurrent callers.
  static const auto* const shared = new std::shared_ptr<ZDTCORLifecycle>([] {
    auto lifecycle = std::make_shared<ZDTCORLifecycle>();
    std::weak_ptr<ZDTCORLifecycle> weak = lifecycle;
    auto observe = [&](const char* name, void (ZDTCORLifecycle::*handler)(const platform::Notification&)) {
      platform::NotificationCenter::defaultCenter().addObserver(
          lifecycle, name, {}, [weak, handler](const platform::Notification& notification) {
            if (auto self = weak.lock()) ((*self).*handler)(notification);
          });
    };
    observe(kZDTCORApplicationDidEnterBackgroundNotification,
            &ZDTCORLifecycle::applicationDidEnterBackgroundNotification);
    observe(kZDTCORApplicationWillEnterForegroundNotification,
            &ZDTCORLifecycle::applicationWillEnterForegroundNotification);
    observe(kZDTCORApplicationWillTerminateNotification, &ZDTCORLifecycle::applicationWillTerminateNotification);
    return lifecycle;
  }());
  return *shared;
}

void ZDTCORLifecycle::applicationDidEnterBackgroundNotification(const platform::Notification&) {
  relay(Event::Background);
}

void ZDTCORLifecycle::applicationWillEnterForegroundNotification(const platform::Notification&) {
  relay(Event::Foreground);
}

void ZDTCORLifecycle::applicationWillTerminateNotification(const platform::Notification&) { relay(Event::Terminate); }

void ZDTCORLifecycle::relay(Event event) {
  std::shared_ptr<ZDTCORApplication> application = ZDTCORApplication::sharedApplication();
  // Picks the word for the log line; any event other than background or foreground is logged as
  // terminating.
  const char* word = event == Event::Background   ? "backgrounding."
                     : event == Event::Foreground ? "foregrounding."
                                                  : "terminating.";
  auto signal = [&](const char* name, ZDTCORLifecycleProtocol& receiver) {
    ZDTCORLogDebug(std::string("Signaling ") + name + " that the app is " + word);
    switch (event) {
      case Event::Background:
        receiver.appWillBackground(*application);
        break;
      case Event::Foreground:
        receiver.appWillForeground(*application);
        break;
      case Event::Terminate:
        receiver.appWillTerminate(*application);
        break;
    }
  };
  // The coordinator is signaled before the registrar, and both receive the same shared
  // application.
  signal("ZDTCORUploadCoordinator", *ZDTCORUploadCoordinator::sharedInstance());
  signal("ZDTCORRegistrar", *ZDTCORRegistrar::sharedInstance());
}
