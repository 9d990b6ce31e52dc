// The Qt life-cycle adapter: did-finish-launching comes after the window's
// first painted frame, and without a frame after a second at the latest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>
#include <memory>

#include "Tavix_YouTube/app/AppDelegate.h"
#include "Tavix_YouTube/app/QtApplicationLifecycle.h"
#include "Tavix_YouTube/app/tests/QtApplicationTest.h"
#include "platform/app/Application.h"

namespace {

class PaintedWindow : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter(this).fillRect(rect(), Qt::darkBlue);
  }
};

// Records how many frames the window had painted when launching finished.
class RecordingDelegate : public platform::ApplicationDelegate {
 public:
  explicit RecordingDelegate(const PaintedWindow& window) : m_window(window) {}
  void applicationDidFinishLaunching(const platform::Notification&) override { paintsAtLaunch = m_window.paints; }
  int paintsAtLaunch = -1;

 private:
  const PaintedWindow& m_window;
};

class LifecycleTest : public apptest::QtApplicationTest {};

TEST_F(LifecycleTest, LaunchingFinishesAfterTheFirstFrame) {
  PaintedWindow window;
  window.resize(200, 100);
  auto application = std::make_shared<platform::Application>();
  auto delegate = std::make_shared<RecordingDelegate>(window);
  application->setDelegate(delegate);
  QtApplicationLifecycle lifecycle(application);
  lifecycle.scheduleFinishLaunching(&window);
  QCoreApplication::processEvents();
  EXPECT_FALSE(application->hasFinishedLaunching()) << "finished before the window was shown";
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return application->hasFinishedLaunching(); }, 30000));
  EXPECT_GE(delegate->paintsAtLaunch, 1);
}

TEST_F(LifecycleTest, AWindowThatIsNeverPaintedHoldsLaunchingBackOnlyBriefly) {
  PaintedWindow window;  // never shown
  auto application = std::make_shared<platform::Application>();
  QtApplicationLifecycle lifecycle(application);
  lifecycle.scheduleFinishLaunching(&window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return application->hasFinishedLaunching(); }, 30000));
  EXPECT_EQ(window.paints, 0);
}

// The dark appearance at launch: the Fusion style with the dark palette,
// from another style or from Fusion itself (then kept as it is, so that the
// widgets are not polished again).
TEST_F(LifecycleTest, TheDarkAppearanceIsFusionWithTheDarkPalette) {
  const QString before = QApplication::style()->name();
  const QPalette palette = QApplication::palette();
  for (const QString& start : {QStringLiteral("Windows"), QStringLiteral("Fusion")}) {
    SCOPED_TRACE(start.toStdString());
    QApplication::setStyle(QStyleFactory::create(start));
    const QStyle* startStyle = QApplication::style();
    applyDarkAppearance();
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    if (start == QStringLiteral("Fusion")) {
      EXPECT_EQ(QApplication::style(), startStyle);
    }
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(30, 30, 32));
    EXPECT_EQ(QApplication::palette().color(QPalette::Text), QColor(Qt::white));
  }
  QApplication::setStyle(QStyleFactory::create(before));
  QApplication::setPalette(palette);
}

}  // namespace
