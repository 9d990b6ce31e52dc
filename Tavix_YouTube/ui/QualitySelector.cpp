/*
 * Shows a row of push-button segments, one per entry of tavix::Quality::allCases(), over a rounded
 * plate, with a highlight widget sliding under the chosen one. A click writes the segment's
 * quality into the model's selectedQuality. The subscription to that value calls refresh(), which
 * recolours and relabels every segment and moves the highlight. resizeEvent runs refresh() without
 * animation so the highlight follows the segment geometry after the layout has settled.
 */
#include "Tavix_YouTube/ui/QualitySelector.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "Tavix_YouTube/ui/Animations.h"
#include "Tavix_YouTube/ui/PaintCache.h"
#include "Tavix_YouTube/ui/Theme.h"

namespace {

// Drawn under the segments (it is lowered in the constructor) and ignores the mouse, so clicks
// reach the segment above it.
class Highlight : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The plate image comes from the KeptPlate, which is given the current size and pixel ratio on
  // every paint.
  void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(0, 0, m_plate.at(size(), devicePixelRatioF())); }

 private:
  theme::KeptPlate m_plate{theme::backgroundItem(), 10};
};

// A segment: its name, on a faint rounded plate while it is under the
// pointer or pressed.
class Segment : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  // The base event runs first, so the hover state read afterwards already reflects this event.
  bool event(QEvent* event) override {
    const bool result = QPushButton::event(event);
    // A push button is hovered once the pointer is over the part that takes
    // clicks, which only the button knows: it is painted again when that changes.
    const QEvent::Type type = event->type();
    // Repaints only when the button's own hover state flips. Hover moves within the same state
    // cause no repaint.
    if (type == QEvent::HoverEnter || type == QEvent::HoverMove || type == QEvent::HoverLeave) {
      const bool hovered = showsHover();
      if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
      }
    }
    return result;
  }

  // Draws a pressed plate at 0.14 white or a hover plate at 0.07. The label is drawn through the
  // style with the palette's ButtonText, which refresh() sets.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (isDown() || showsHover()) {
      painter.setRenderHint(QPainter::Antialiasing);
      QPainterPath plate;
      plate.addRoundedRect(QRectF(rect()), 10, 10);
      painter.fillPath(plate, QColor::fromRgbF(1, 1, 1, isDown() ? 0.14 : 0.07));
    }
    style()->drawItemText(&painter, rect(), Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), text(),
                          QPalette::ButtonText);
  }

 private:
  bool showsHover() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return (option.state & QStyle::State_MouseOver) != 0;
  }
  bool m_hovered = false;
};

}  // namespace

// Builds one segment per quality, in allCases() order, so m_segments[i] always matches
// allCases()[i]. refresh() and selectedIndex() index by that order.
QualitySelector::QualitySelector(std::shared_ptr<tavix::VideoDownloadViewModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_plate(theme::backgroundArea(), 12) {
  setFixedHeight(44);
  m_highlight = new Highlight(this);
  m_highlight->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const tavix::Quality& quality : tavix::Quality::allCases()) {
    auto* button = new Segment(QString::fromStdString(quality.localizedName()), this);
    // WA_Hover makes the button receive the hover events that Segment::event watches.
    button->setAttribute(Qt::WA_Hover);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(44);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    button->setFont(theme::font(QStringLiteral("Montserrat-Medium"), 14));
    // PaintCache repaints from a stored picture. Its look includes the hovered and pressed states,
    // so the plates above still show.
    PaintCache::attach(button);
    connect(button, &QPushButton::clicked, this, [this, quality] { m_model->selectedQuality = quality; });
    layout->addWidget(button);
    m_segments.push_back(button);
  }
  // Lowering after the segments are added puts the highlight below all of them in the stacking
  // order.
  m_highlight->lower();
  // Slides only when the widget is on screen and animations are on. Otherwise the highlight jumps.
  m_subscription = m_model->selectedQuality.subscribe(
      [this](const tavix::Quality& selected) { refresh(selected, isVisible() && ui_animations::enabled()); });
}

// Cancelling stops the model from calling refresh() on a destroyed widget.
QualitySelector::~QualitySelector() { m_subscription.cancel(); }

QColor QualitySelector::primaryColor() { return QColor(Qt::white); }
QColor QualitySelector::secondaryColor() { return QColor::fromRgbF(1, 1, 1, 0.55); }

// Returns -1 when the model's quality matches no entry of allCases().
int QualitySelector::selectedIndex() const {
  const tavix::Quality selected = m_model->selectedQuality.get();
  const auto& all = tavix::Quality::allCases();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == selected) return static_cast<int>(i);
  }
  return -1;
}

QColor QualitySelector::labelColor(int index) const {
  return m_segments[static_cast<size_t>(index)]->palette().color(QPalette::ButtonText);
}

// Takes the first matching segment as selected. Every segment is recoloured and its text set
// again, so labels follow the current localized names.
void QualitySelector::refresh(const tavix::Quality& selected, bool animate) {
  const auto& all = tavix::Quality::allCases();
  int index = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    const bool isSelected = all[i] == selected;
    if (isSelected && index < 0) index = static_cast<int>(i);
    QPalette palette = m_segments[i]->palette();
    palette.setColor(QPalette::ButtonText, isSelected ? primaryColor() : secondaryColor());
    m_segments[i]->setPalette(palette);
    m_segments[i]->setText(QString::fromStdString(all[i].localizedName()));
  }
  m_highlight->setVisible(index >= 0);
  if (index < 0) return;
  const QRect target = m_segments[static_cast<size_t>(index)]->geometry();
  // Stopping deletes the running slide (DeleteWhenStopped), and m_slide, a QPointer, becomes null.
  // The new slide then starts from wherever the old one stopped.
  if (m_slide) m_slide->stop();
  // An empty geometry means the highlight has never been placed. Sliding from a zero-size
  // rectangle would grow it from a corner, so it is set directly instead.
  if (!animate || m_highlight->geometry().isEmpty()) {
    m_highlight->setGeometry(target);
    return;
  }
  auto* slide = new QPropertyAnimation(m_highlight, "geometry", this);
  slide->setDuration(400);
  slide->setEasingCurve(QEasingCurve::OutBack);
  slide->setEndValue(target);
  m_slide = slide;
  slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void QualitySelector::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Activating the layout first makes the segment geometries reflect the new size before refresh()
  // reads them.
  layout()->activate();
  refresh(m_model->selectedQuality.get(), false);
}

void QualitySelector::paintEvent(QPaintEvent*) {
  QPainter(this).drawPixmap(0, 0, m_plate.at(size(), devicePixelRatioF()));
}
