#include "Tavix_YouTube/ui/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "Tavix_YouTube/ui/Animations.h"
#include "Tavix_YouTube/ui/BubblesView.h"
#include "Tavix_YouTube/ui/Theme.h"
#include "Tavix_YouTube/ui/VideoDownloadView.h"
#include "Tavix_YouTube/ui/viewmodels/LocalizationHelper.h"
#include "Tavix_YouTube/ui/viewmodels/VideoDownloadScreenModel.h"
#include "platform/notifications/ApplicationNotifications.h"
#include "platform/notifications/NotificationCenter.h"

namespace {

// The mascot as the window's icon, drawn when the window system asks for it
// and not kept: the window system keeps its own copy.
class MascotIcon : public QIconEngine {
 public:
  static constexpr QSize kSize{256, 256};
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    return theme::image(QStringLiteral("Tavix"), size);
  }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {kSize}; }
  QIconEngine* clone() const override { return new MascotIcon; }
  QString key() const override { return QStringLiteral("tavix-mascot"); }
};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  // The window frame shows the screen's title and the mascot.
  setWindowTitle(QString::fromStdString(localizedString("app.title")));
  // The minimum size is the main screen's (at least 1000 x 400).
  resize(1000, 400);
  setFont(theme::font(QStringLiteral("Montserrat-Regular"), 18));
}

void MainWindow::installMainScreen() {
  if (m_screen) return;  // the screen and its objects are made once
  auto viewModel = tavix::VideoDownloadViewModel::create(tavix::VideoDownloadViewModel::generalPasteboard());
  auto manager = tavix::DownloadManager::create();
  auto sizer = std::make_shared<WindowSizeManager>(std::make_shared<QtWindowHost>());
  auto model = std::make_shared<tavix::VideoDownloadScreenModel>(viewModel, manager, sizer);
  m_screen = new VideoDownloadView(model, this);
  setCentralWidget(m_screen);
  // The screen's backdrop covers the whole window: its first paint is the
  // first frame's.
  m_screen->backdrop()->installEventFilter(this);
}

void MainWindow::applyIcon() {
  if (m_iconApplied) return;
  m_iconApplied = true;
  if (m_screen) m_screen->backdrop()->removeEventFilter(this);
  if (theme::hasImage(QStringLiteral("Tavix"))) setWindowIcon(QIcon(new MascotIcon));
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!m_screen) applyIcon();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (m_screen && watched == m_screen->backdrop() && event->type() == QEvent::Paint && !m_iconApplied &&
      !m_iconScheduled) {
    m_iconScheduled = true;
    // The frame is flushed at the end of the paint pass that holds this
    // paint: the next turn of the event loop comes after it.
    QTimer::singleShot(0, this, [this] { applyIcon(); });
  }
  return QMainWindow::eventFilter(watched, event);
}

QWidget* QtWindowHost::firstWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<MainWindow*>(widget)) return widget;
  }
  const auto widgets = QApplication::topLevelWidgets();
  for (QWidget* widget : widgets) {
    if (widget->isWindow() && widget->isVisible()) return widget;
  }
  return nullptr;
}

namespace {
double desktopBottom() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 0;
  const QRect desktop = screen->virtualGeometry();
  return desktop.y() + desktop.height();
}
}  // namespace

WindowFrame QtWindowHost::fromQt(const QRect& rect) {
  return WindowFrame{double(rect.x()), desktopBottom() - (rect.y() + rect.height()), double(rect.width()),
                     double(rect.height())};
}

QRect QtWindowHost::toQt(const WindowFrame& frame) {
  return QRect(int(std::lround(frame.x)), int(std::lround(desktopBottom() - (frame.y + frame.height))),
               int(std::lround(frame.width)), int(std::lround(frame.height)));
}

std::optional<WindowFrame> QtWindowHost::firstWindowFrame() {
  QWidget* window = firstWindow();
  if (!window) return std::nullopt;
  return fromQt(window->geometry());
}

std::optional<WindowFrame> QtWindowHost::visibleScreenFrame() {
  QWidget* window = firstWindow();
  QScreen* screen = window ? window->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return fromQt(screen->availableGeometry());
}

void QtWindowHost::animateFirstWindow(const WindowFrame& frame, double durationSeconds) {
  QWidget* window = firstWindow();
  if (!window) return;
  const QRect target = toQt(frame);
  if (!ui_animations::enabled() || !window->isVisible()) {
    window->setGeometry(target);
    return;
  }
  // A newer call takes over from the frame reached so far: the earlier
  // animation stops, so the two never fight over the geometry.
  for (auto* running :
       window->findChildren<QPropertyAnimation*>(QStringLiteral("windowResize"), Qt::FindDirectChildrenOnly)) {
    running->stop();
  }
  auto* animation = new QPropertyAnimation(window, "geometry", window);
  animation->setObjectName(QStringLiteral("windowResize"));
  animation->setDuration(int(durationSeconds * 1000));
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setEndValue(target);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
    platform::NotificationCenter::defaultCenter().post(platform::kWindowDidResignKeyNotification);
  }
}
