/*
 * At launch, the delegate configures the SDK, logs the "app_launch" usage event, then gives the Qt
 * application the Fusion style and a dark palette. make() registers the delegate's class name with
 * the platform class registry, declaring it an NSApplicationDelegate, before it makes an instance.
 * Configuration runs before the event is logged, so when the options are valid the event is logged
 * with the SDK already configured.
 */
#include "Tavix_YouTube/app/AppDelegate.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "Tavix_YouTube/ui/viewmodels/MyAnalytics.h"
#include "platform/log/Log.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/values/Exception.h"
#include "sdk/core/RIRApp.h"

std::shared_ptr<AppDelegate> AppDelegate::make() {
  platform::ClassRegistry& registry = platform::ClassRegistry::shared();
  // Only the first make() registers the class and its protocol; later calls find it and skip both
  // steps.
  if (!registry.exists(kClassName)) {
    registry.registerClass(kClassName);
    registry.addProtocol(kClassName, "NSApplicationDelegate");
  }
  return std::make_shared<AppDelegate>();
}

void AppDelegate::applicationDidFinishLaunching(const platform::Notification&) {
  configureSDK();
  MyAnalytics::logEvent("app_launch");
  applyDarkAppearance();
}

bool AppDelegate::configureSDK() {
  // A broken options file makes configure raise. The downloader does not need
  // the SDK, so the failure is logged and the application goes on without it.
  try {
    RIRApp::configure();
    return true;
  } catch (const platform::Exception& exception) {
    platform::Log::handle("com.tavix.app", "AppDelegate")
        .write(platform::LogType::Error, "SDK not started: " + exception.name + ": " + exception.reason);
  } catch (const std::exception& exception) {
    platform::Log::handle("com.tavix.app", "AppDelegate")
        .write(platform::LogType::Error, std::string("SDK not started: ") + exception.what());
  }
  // Reached only after one of the catches logged; the launch path ignores this result either way.
  return false;
}

void applyDarkAppearance() {
  // With no application object there is no palette or style to set, so nothing happens.
  if (!qApp) return;
  // The toolkit's own style on this desktop is often Fusion already: a new
  // one would only polish every widget again.
  if (QApplication::style() == nullptr ||
      QApplication::style()->name().compare(QStringLiteral("Fusion"), Qt::CaseInsensitive) != 0) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(30, 30, 32));
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Base, QColor(24, 24, 26));
  palette.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
  palette.setColor(QPalette::ToolTipBase, QColor(44, 44, 48));
  palette.setColor(QPalette::ToolTipText, Qt::white);
  palette.setColor(QPalette::Text, Qt::white);
  // An alpha of 110 out of 255 makes the placeholder a translucent white, dimmer than typed text.
  palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 110));
  palette.setColor(QPalette::Button, QColor(44, 44, 48));
  palette.setColor(QPalette::ButtonText, Qt::white);
  palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  QApplication::setPalette(palette);
}
