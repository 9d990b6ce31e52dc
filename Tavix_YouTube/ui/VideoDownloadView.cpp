/*
 * Builds the main screen and binds its widgets to the screen model. The view lays a mascot column
 * and a control column over a bubbles backdrop that fills the whole screen. It forwards clicks and
 * edits to the model and applies model changes through subscriptions. The mascot, the address
 * field, the paste button and the download button paint themselves. The download button keeps one
 * rendered pixmap per look, so the backdrop's frequent repaints underneath it only copy that
 * pixmap. The mascot's and the view's destructors cancel their subscriptions before the widgets
 * go.
 */
#include "Tavix_YouTube/ui/VideoDownloadView.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "Tavix_YouTube/ui/BubblesView.h"
#include "Tavix_YouTube/ui/DownloadQueueView.h"
#include "Tavix_YouTube/ui/PaintCache.h"
#include "Tavix_YouTube/ui/QualitySelector.h"
#include "Tavix_YouTube/ui/Theme.h"
#include "Tavix_YouTube/ui/viewmodels/LocalizationHelper.h"

namespace {
QString localized(const char* key) { return QString::fromStdString(localizedString(key)); }
}  // namespace

// Only the minimum is overridden: with a vertical Preferred policy the layout gives a Gap(8, 30)
// its 30 when there is room and squeezes it down to 8 before the widgets around it.
QSize Gap::minimumSize() const { return {0, m_minimum}; }

// --- mascot

MascotButton::MascotButton(tavix::VideoDownloadScreenModel& model, QWidget* parent)
    : QAbstractButton(parent), m_model(model) {
  setFixedSize(300, 300);
  // theme::image keeps the aspect, so the picture may be narrower or shorter than the 300 by 300
  // widget; paintEvent centres it.
  m_image = theme::image(QStringLiteral("Tavix"), QSize(300, 300));
  connect(this, &QAbstractButton::clicked, this, [this] { m_model.mascotClicked(); });
  // The repaint is queued because subscribers hear a change before it is stored, so paintEvent's
  // rotationY.get() reads the new angle only afterwards.
  m_subscription = m_model.rotationY.subscribe([this](double) {
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
  });
}

MascotButton::~MascotButton() {
  // Override cursors stack, so a hand still pushed by enterEvent must be popped here or it stays
  // over the whole application.
  m_subscription.cancel();
  if (m_cursorPushed) QGuiApplication::restoreOverrideCursor();
}

void MascotButton::paintEvent(QPaintEvent*) {
  if (m_image.isNull()) return;
  QPainter painter(this);
  // Centres the image, e.g. a 300x240 picture in the 300x300 widget starts at (0, 30).
  const QPointF origin((width() - m_image.width()) / 2.0, (height() - m_image.height()) / 2.0);
  const double rotation = m_model.rotationY.get();
  if (rotation == 0) {
    // At rest (nearly always) a plain copy: the background's bubbles
    // repaint the mascot's area many times a second.
    painter.drawPixmap(origin.toPoint(), m_image);
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QTransform transform;
  // Rotating about the Y axis turns around x = 0, so the transform moves the centre to the origin,
  // rotates, and moves it back to tilt the mascot about its middle.
  transform.translate(width() / 2.0, height() / 2.0);
  transform.rotate(rotation, Qt::YAxis);
  transform.translate(-width() / 2.0, -height() / 2.0);
  painter.setTransform(transform);
  painter.drawPixmap(origin, m_image);
}

void MascotButton::enterEvent(QEnterEvent* event) {
  m_model.pointerEntered();
  // The flag keeps one push per pointer visit, so each leaveEvent pops exactly what was pushed.
  if (!m_cursorPushed) {
    QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    m_cursorPushed = true;
  }
  QAbstractButton::enterEvent(event);
}

void MascotButton::leaveEvent(QEvent* event) {
  m_model.pointerLeft();
  if (m_cursorPushed) {
    QGuiApplication::restoreOverrideCursor();
    m_cursorPushed = false;
  }
  QAbstractButton::leaveEvent(event);
}

void MascotButton::mousePressEvent(QMouseEvent* event) {
  // A press reports its x as the start of a drag; moves report only while the left button is held,
  // and any release ends the drag.
  m_model.dragChanged(event->position().x());
  QAbstractButton::mousePressEvent(event);
}

void MascotButton::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) m_model.dragChanged(event->position().x());
  QAbstractButton::mouseMoveEvent(event);
}

void MascotButton::mouseReleaseEvent(QMouseEvent* event) {
  m_model.dragEnded();
  QAbstractButton::mouseReleaseEvent(event);
}

// --- address field and paste button

namespace {
// A rounded plate over `widget` with a frame of `frameWidth` along its edge
// (clear: no frame); the plate reaches the middle of the frame's line.
void paintPlate(QWidget& widget, const QColor& fill, qreal radius, const QColor& frame, qreal frameWidth) {
  QPainter painter(&widget);
  painter.setRenderHint(QPainter::Antialiasing);
  // A stroke lies half inside its path, so insetting by half the frame width and shrinking the
  // radius by the same amount puts the frame's outer edge on the widget's edge; e.g. width 2 and
  // radius 12 give a path inset by 1 with radius 11.
  const qreal inset = frameWidth / 2;
  QPainterPath plate;
  plate.addRoundedRect(QRectF(widget.rect()).adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
  painter.fillPath(plate, fill);
  // A fully transparent frame colour skips the stroke altogether.
  if (frame.alpha() != 0) painter.strokePath(plate, QPen(frame, frameWidth));
}
}  // namespace

AddressField::AddressField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  // 16 of padding inside a 2-wide frame.
  setTextMargins(18, 2, 18, 2);
  QPalette colours = palette();
  const QColor text = theme::textSecondary();
  QColor placeholder = text;
  // The placeholder gets half the text's alpha, rounded up: 255 becomes 128.
  placeholder.setAlpha((text.alpha() + 1) / 2);
  colours.setColor(QPalette::Text, text);
  colours.setColor(QPalette::PlaceholderText, placeholder);
  // A transparent base keeps QLineEdit's own painting from covering the plate that paintEvent
  // draws first.
  colours.setColor(QPalette::Base, Qt::transparent);
  setPalette(colours);
}

void AddressField::setHighlighted(bool on) {
  m_highlighted = on;
  PaintCache::setOwnLook(this, on);
}

void AddressField::paintEvent(QPaintEvent* event) {
  // The plate and frame go down before the line edit paints its text and cursor over them.
  paintPlate(*this, QColor::fromRgbF(1, 1, 1, 0.10), 12,
             m_highlighted ? QColor::fromRgbF(0, 1, 0, 0.8) : QColor(Qt::transparent), 2);
  QLineEdit::paintEvent(event);
}

PasteButton::PasteButton(QWidget* parent) : HoverButton(parent) {
  setFocusPolicy(Qt::TabFocus);
  setFixedSize(44, 44);
  setIcon(QIcon(theme::symbol(QStringLiteral("doc.on.clipboard"), Qt::white, 16)));
  setIconSize(QSize(16, 16));
  setCursor(Qt::PointingHandCursor);
}

void PasteButton::setHighlighted(bool on) {
  m_highlighted = on;
  PaintCache::setOwnLook(this, on);
}

void PasteButton::paintEvent(QPaintEvent*) {
  // Pressed takes precedence over hovered, so holding the button under the pointer shows the
  // darker 0.12 fill rather than the 0.30 one.
  const QColor fill = isDown()       ? QColor::fromRgbF(1, 1, 1, 0.12)
                      : underMouse() ? QColor::fromRgbF(1, 1, 1, 0.30)
                                     : theme::backgroundItem();
  paintPlate(*this, fill, 12, m_highlighted ? QColor::fromRgbF(0, 1, 0, 0.6) : QColor(Qt::transparent), 1.5);
  QPainter painter(this);
  // Centres the 16-pixel icon, e.g. at (14, 14) in the 44 by 44 button.
  const QRect place(QPoint((width() - iconSize().width()) / 2, (height() - iconSize().height()) / 2), iconSize());
  icon().paint(&painter, place);
}

// --- download button

DownloadButton::DownloadButton(QWidget* parent) : HoverButton(parent) {
  setFixedHeight(60);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setText(localized("button.download"));
  setCursor(Qt::PointingHandCursor);
}

QPixmap DownloadButton::render() const {
  const qreal ratio = devicePixelRatioF();
  QPixmap pixmap = theme::blankPicture(size(), ratio);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Pressed and hovered count only while enabled, so a disabled button always shows its rest look
  // at half opacity.
  if (!isEnabled()) painter.setOpacity(0.5);
  const bool pressed = isEnabled() && isDown();
  const bool hovered = isEnabled() && underMouse();
  // Pressed: the body sinks onto its shadow and darkens; hovered: it lightens.
  const double sink = pressed ? 2 : 0;
  // With a height of 60 the body spans y 0 to 54 at rest and 2 to 56 pressed; the shadow always
  // spans 6 to 60, so pressing makes the body cover more of it.
  const QRectF frame = QRectF(rect()).adjusted(0, sink, 0, -6 + sink);  // room for the shadow below
  QPainterPath shadow;
  shadow.addRoundedRect(QRectF(rect()).adjusted(0, 6, 0, 0), 16, 16);
  painter.fillPath(shadow, QColor::fromRgbF(0, 1, 0, pressed ? 0.08 : 0.15));
  // The tone scales each channel, capped at 1: hovered turns the top green 0.8 into 0.896, pressed
  // turns it into 0.68.
  const double tone = pressed ? 0.85 : hovered ? 1.12 : 1.0;
  auto shade = [tone](double r, double g, double b) {
    return QColor::fromRgbF(std::min(1.0, r * tone), std::min(1.0, g * tone), std::min(1.0, b * tone));
  };
  QLinearGradient gradient(frame.topLeft(), frame.bottomRight());
  gradient.setColorAt(0, shade(0.3, 0.8, 0.2));
  gradient.setColorAt(1, shade(0.2, 0.6, 0.1));
  QPainterPath body;
  body.addRoundedRect(frame, 16, 16);
  painter.fillPath(body, gradient);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, hovered ? 0.45 : 0.3), 1));
  painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 15, 15);

  const QFont labelFont = theme::font(QStringLiteral("Montserrat-Bold"), 18);
  const QPixmap icon = theme::symbol(QStringLiteral("arrow.down.circle.fill"), Qt::white, 20);
  const int textWidth = QFontMetrics(labelFont).horizontalAdvance(text());
  // The icon (20), a gap of 12 and the text are centred as one group; the text starts 32 after the
  // icon's left edge, and its box is 2 wider than the measured advance.
  const double total = 20 + 12 + textWidth;
  const double left = frame.center().x() - total / 2;
  painter.drawPixmap(QPointF(left, frame.center().y() - 10), icon);
  painter.setFont(labelFont);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(left + 32, frame.top(), textWidth + 2, frame.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
  return pixmap;
}

DownloadButton::Look DownloadButton::look() const {
  const bool enabled = isEnabled();
  // The bits are 1 for enabled, 2 for pressed and 4 for hovered, e.g. 5 for enabled and under the
  // pointer; the default state of -1 matches none of these, so the first paint always renders.
  return {size(), int(enabled) | int(enabled && isDown()) << 1 | int(enabled && underMouse()) << 2, text()};
}

void DownloadButton::paintEvent(QPaintEvent*) {
  // Drawn once per look and size; repaints (the bubbles cause many) copy it.
  const Look now = look();
  // The pixel ratio is not part of the look, so a change of it, as on another screen, is checked
  // separately.
  if (now != m_cacheLook || m_cache.devicePixelRatio() != devicePixelRatioF()) {
    m_cache = render();
    m_cacheLook = now;
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, m_cache);
}

void HoverButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // The hover look depends on underMouse, so each entry and exit schedules a repaint.
  update();
}

void HoverButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

// --- main screen

VideoDownloadView::VideoDownloadView(std::shared_ptr<tavix::VideoDownloadScreenModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)) {
  // The height's minimum is minimumSizeHint's: it grows with the queue's rows.
  setMinimumWidth(kMinimumSize.width());
  // The backdrop covers the whole screen and paints every pixel of it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  // The backdrop is a child of the view but not in any layout; resizeEvent sizes it and keeps it
  // beneath the other widgets.
  m_bubbles = new BubblesView(
      {{0, QColor::fromRgbF(0, 0.4, 0.8)}, {0.5, QColor::fromRgbF(0, 0.2, 0.6)}, {1, QColor::fromRgbF(0, 0.1, 0.4)}},
      this);

  auto* front = new QHBoxLayout(this);
  front->setContentsMargins(40, 40, 40, 40);
  front->setSpacing(40);

  auto* left = new QVBoxLayout();
  left->setSpacing(30);
  m_mascot = new MascotButton(*m_model, this);
  left->addWidget(m_mascot, 0, Qt::AlignHCenter);
  left->addStretch(1);
  auto* leftColumn = new QWidget(this);
  leftColumn->setLayout(left);
  leftColumn->setMaximumWidth(400);
  // The two columns share the width 1 to 2, capped at 400 and 550.
  front->addWidget(leftColumn, 1);

  auto* rightColumn = new QWidget(this);
  rightColumn->setMaximumWidth(550);
  auto* right = new QVBoxLayout(rightColumn);
  right->setContentsMargins(0, 0, 0, 0);
  // The rows are 30 apart while there is room; in a short window (400 high
  // with downloads) the gaps give way first, down to 8, and then the list.
  right->setSpacing(0);

  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(16);
  m_title = new QLabel(localized("app.title"), rightColumn);
  m_title->setFont(theme::font(QStringLiteral("Montserrat-Bold"), 22));
  QPalette titleColours = m_title->palette();
  titleColours.setColor(QPalette::WindowText, Qt::white);
  m_title->setPalette(titleColours);
  PaintCache::attach(m_title);
  titleRow->addWidget(m_title);
  titleRow->addStretch(1);
  right->addLayout(titleRow);

  auto* addressRow = new QHBoxLayout();
  addressRow->setSpacing(12);
  m_address = new AddressField(rightColumn);
  m_address->setPlaceholderText(localized("input.placeholder"));
  m_address->setFont(theme::font(QStringLiteral("Montserrat-Regular"), 16));
  m_address->setMinimumHeight(52);
  PaintCache::attach(m_address);
  addressRow->addWidget(m_address, 1);
  m_paste = new PasteButton(rightColumn);
  PaintCache::attach(m_paste);
  addressRow->addWidget(m_paste);
  // Each row after the title is preceded by a Gap that prefers 30 and can shrink to 8.
  right->addItem(new Gap(8, 30));
  right->addLayout(addressRow);

  m_quality = new QualitySelector(m_model->viewModel(), rightColumn);
  right->addItem(new Gap(8, 30));
  right->addWidget(m_quality);

  m_download = new DownloadButton(rightColumn);
  right->addItem(new Gap(8, 30));
  right->addWidget(m_download);

  m_queue = new DownloadQueueView(m_model->downloadManager(), rightColumn);
  right->addItem(new Gap(8, 30));
  // The queue gets the column's stretch, so it takes whatever height the gaps and fixed rows
  // leave.
  right->addWidget(m_queue, 1);
  right->addStretch(0);
  front->addWidget(rightColumn, 2);

  // Two-way binding of the field's text; Return starts nothing.
  connect(m_address, &QLineEdit::textEdited, this,
          [this](const QString& value) { m_model->viewModel()->urlText = value.toStdString(); });
  connect(m_paste, &QAbstractButton::clicked, this, [this] { m_model->viewModel()->pasteButtonTapped(); });
  // Clicks are only forwarded; whether a download can start is decided by the model.
  connect(m_download, &QAbstractButton::clicked, this, [this] { m_model->downloadPressed(); });

  auto& vm = *m_model->viewModel();
  // Subscribers hear a change before it is stored: apply the incoming value.
  m_subscriptions.push_back(vm.urlText.subscribe([this](const std::string& value) {
    const QString text = QString::fromStdString(value);
    // The comparison skips setText for the echo of the user's own typing, which would otherwise
    // move the cursor to the end and clear the undo history; setText does not emit textEdited, so
    // the binding does not loop.
    if (m_address->text() != text) m_address->setText(text);
    // Any non-empty text, whitespace included, enables the button.
    m_download->setEnabled(!value.empty());
  }));
  m_subscriptions.push_back(vm.urlPasteAnimation.subscribe([this](bool on) { applyPasteEffect(on); }));
}

VideoDownloadView::~VideoDownloadView() {
  // Cancelling stops the model from calling lambdas that capture this after the view is gone.
  for (auto& subscription : m_subscriptions) subscription.cancel();
}

// The layout's own minimum grows with the queue's rows; kMinimumSize is the floor under it.
QSize VideoDownloadView::minimumSizeHint() const { return QWidget::minimumSizeHint().expandedTo(kMinimumSize); }

void VideoDownloadView::applyPasteEffect(bool on) {
  // Stored so pasteHighlighted can report the effect's state.
  m_pasteHighlighted = on;
  m_address->setHighlighted(on);
  m_paste->setHighlighted(on);
}

void VideoDownloadView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_bubbles->setGeometry(rect());
  m_bubbles->lower();
  // Only changes are reported: the first layout (no old size) is not one.
  if (event->oldSize().isValid()) m_model->windowSizeChanged(width(), height());
}

void VideoDownloadView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show reaches the model; hiding and showing again does not report a second
  // appearance.
  if (m_appeared) return;
  m_appeared = true;
  m_model->appeared();
}
