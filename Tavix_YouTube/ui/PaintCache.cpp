#include "Tavix_YouTube/ui/PaintCache.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

void PaintCache::attach(QWidget* widget) {
  if (widget != nullptr) new PaintCache(widget);
}

PaintCache::PaintCache(QWidget* widget) : QObject(widget), m_widget(widget) { widget->installEventFilter(this); }

std::optional<PaintCache::Look> PaintCache::lookOf(const QWidget& widget) {
  Look look;
  look.size = widget.size();
  look.ratio = widget.devicePixelRatioF();
  look.style = widget.style();
  look.palette = widget.palette().cacheKey();
  look.font = widget.font();
  look.styleSheet = widget.styleSheet();
  look.states = quint32(widget.isEnabled()) | quint32(widget.underMouse()) << 1 | quint32(widget.hasFocus()) << 2 |
                quint32(widget.isActiveWindow()) << 3 | quint32(widget.testAttribute(Qt::WA_StyledBackground)) << 4;
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    look.text = label->text();
    look.image = label->pixmap().cacheKey();
    look.states |= quint32(label->wordWrap()) << 8 | quint32(label->textFormat()) << 9;
    look.layout =
        quint64(label->alignment()) | quint64(quint16(label->margin())) << 32 | quint64(quint16(label->indent())) << 48;
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
    look.text = button->text();
    look.image = button->icon().cacheKey();
    look.states |= quint32(button->isDown()) << 8 | quint32(button->isChecked()) << 9;
    // The icon's size matters only with an icon (a style sheet's style makes
    // asking for it costly).
    if (!button->icon().isNull()) {
      const QSize icon = button->iconSize();
      look.layout = quint64(quint32(icon.width())) | quint64(quint32(icon.height())) << 32;
    }
  } else if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) {
    if (field->hasFocus()) return std::nullopt;
    look.text = field->text();
    look.secondText = field->placeholderText();
    look.states |=
        quint32(field->isReadOnly()) << 8 | quint32(field->hasSelectedText()) << 9 | quint32(field->echoMode()) << 10;
    look.layout = quint64(field->alignment());
  } else {
    return std::nullopt;
  }
  return look;
}

const QPixmap* PaintCache::pictureOf(const Look& look) const {
  for (const auto& [kept, picture] : m_pictures) {
    if (kept == look) return &picture;
  }
  return nullptr;
}

bool PaintCache::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_widget || event->type() != QEvent::Paint || m_drawing) return QObject::eventFilter(watched, event);
  const std::optional<Look> look = lookOf(*m_widget);
  if (!look) {
    m_pictures.clear();
    return false;  // the widget paints itself
  }
  if (const QPixmap* picture = pictureOf(*look)) {
    QPainter painter(m_widget);
    painter.drawPixmap(0, 0, *picture);
    return true;
  }
  // A widget cannot paint into a picture while it is being painted: the
  // picture is made right after this paint, which the widget makes itself.
  if (!m_pictureQueued) {
    m_pictureQueued = true;
    QTimer::singleShot(0, this, [this] { makePicture(); });
  }
  return false;
}

void PaintCache::makePicture() {
  m_pictureQueued = false;
  const std::optional<Look> look = lookOf(*m_widget);
  if (!look || !m_widget->isVisible() || pictureOf(*look) != nullptr) return;
  QPixmap picture(look->size * look->ratio);
  picture.setDevicePixelRatio(look->ratio);
  picture.fill(Qt::transparent);
  // A styled background is painted before the paint event, also on every
  // repaint from the picture: the picture holds what the paint event draws.
  const bool background = !m_widget->testAttribute(Qt::WA_NoSystemBackground);
  if (background) m_widget->setAttribute(Qt::WA_NoSystemBackground, true);
  m_drawing = true;
  m_widget->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
  m_drawing = false;
  if (background) m_widget->setAttribute(Qt::WA_NoSystemBackground, false);
  m_pictures.emplace_front(*look, std::move(picture));
  if (m_pictures.size() > kLooksKept) m_pictures.pop_back();
}
