/*
 * Returns the platform's application and window notification names through measurement-named
 * functions; each returns the platform constant itself.
 */
#include "measurement/base/APMNotificationNames.h"

#include "platform/notifications/ApplicationNotifications.h"

const char* APMAppDidBecomeActiveNotificationName() { return platform::kApplicationDidBecomeActiveNotification; }
const char* APMAppDidFinishLaunchingNotificationName() { return platform::kApplicationDidFinishLaunchingNotification; }
const char* APMAppWillResignActiveNotificationName() { return platform::kApplicationWillResignActiveNotification; }
const char* APMWindowDidResignKeyNotificationName() { return platform::kWindowDidResignKeyNotification; }
// Has an empty body and does nothing when called.
void APMNotificationsLinkAnchor() {}
