#include "Tavix_YouTube/ui/PaintCache.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QWidget>

#include "Tavix_YouTube/ui/Theme.h"

namespace {

// A push button shows its hovered look only once the pointer has moved over
// the part of it that takes clicks, which the toolkit tracks inside the
// button: the pointer can be over the button (it was there when the window
// appeared) while the button looks at rest. Its style option tells.
struct PushButtonOption : QPushButton {
  static bool showsHover(const QPushButton& button) {
    QStyleOptionButton option;
    (button.*(&PushButtonOption::initStyleOption))(&option);
    return (option.state & QStyle::State_MouseOver) != 0;
  }
};

bool showsHover(const QWidget& widget) {
  if (!widget.underMouse()) return false;
  const auto* button = qobject_cast<const QPushButton*>(&widget);
  return button == nullptr || PushButtonOption::showsHover(*button);
}

}  // namespace

void PaintCache::attach(QWidget* widget) {
  if (widget != nullptr) new PaintCache(widget);
}

void PaintCache::detach(QWidget* widget) {
  auto* cache = widget != nullptr ? widget->findChild<PaintCache*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (cache == nullptr) return;
  if (cache->m_paintsBackground) widget->setAttribute(Qt::WA_NoSystemBackground, false);
  delete cache;
}

PaintCache::PaintCache(QWidget* widget) : QObject(widget), m_widget(widget) { widget->installEventFilter(this); }

namespace {
constexpr const char* kOwnLookProperty = "paintCacheOwnLook";
}  // namespace

void PaintCache::setOwnLook(QWidget* widget, quint64 own) {
  if (widget->property(kOwnLookProperty).toULongLong() == own) return;
  widget->setProperty(kOwnLookProperty, own);
  widget->update();
}

std::optional<PaintCache::Look> PaintCache::lookOf(const QWidget& widget) {
  Look look;
  look.size = widget.size();
  look.ratio = widget.devicePixelRatioF();
  look.style = widget.style();
  look.palette = widget.palette().cacheKey();
  look.font = widget.font();
  look.styleSheet = widget.styleSheet();
  look.own = widget.property(kOwnLookProperty).toULongLong();
  look.states = quint32(widget.isEnabled()) | quint32(showsHover(widget)) << 1 | quint32(widget.hasFocus()) << 2 |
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

void PaintCache::paintStyledBackground(QPainter& painter) const {
  // As the toolkit paints a styled background before the paint event.
  QStyleOption option;
  option.initFrom(m_widget);
  m_widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, m_widget);
}

bool PaintCache::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_widget || event->type() != QEvent::Paint || m_drawing) return QObject::eventFilter(watched, event);
  // A styled background (a style sheet's) goes into the picture: the cache
  // paints it, and the toolkit, which paints it before the paint event,
  // leaves it out from the next paint on. Until then the toolkit has painted
  // it for this paint.
  const bool styled = m_widget->testAttribute(Qt::WA_StyledBackground);
  bool backgroundPainted = styled && !m_widget->testAttribute(Qt::WA_NoSystemBackground);
  if (styled != m_paintsBackground) {
    m_paintsBackground = styled;
    m_widget->setAttribute(Qt::WA_NoSystemBackground, styled);
    m_pictures.clear();
  }
  const std::optional<Look> look = lookOf(*m_widget);
  const QPixmap* picture = look && !backgroundPainted ? pictureOf(*look) : nullptr;
  if (picture) {
    QPainter painter(m_widget);
    painter.drawPixmap(0, 0, *picture);
    return true;
  }
  if (!look) m_pictures.clear();
  if (m_paintsBackground && !backgroundPainted) {
    QPainter painter(m_widget);
    paintStyledBackground(painter);
  }
  // A widget cannot paint into a picture while it is being painted: the
  // picture is made right after this paint, which the widget makes itself.
  if (look && !m_pictureQueued) {
    m_pictureQueued = true;
    QTimer::singleShot(0, this, [this] { makePicture(); });
  }
  return false;
}

void PaintCache::makePicture() {
  m_pictureQueued = false;
  const std::optional<Look> look = lookOf(*m_widget);
  if (!look || !m_widget->isVisible() || pictureOf(*look) != nullptr) return;
  QPixmap picture = theme::blankPicture(look->size, look->ratio);
  if (m_paintsBackground) {
    QPainter painter(&picture);
    paintStyledBackground(painter);
  }
  // Another background the widget gets before the paint event (a filled
  // one) is painted as before, under the picture, which holds what the paint
  // event draws.
  const bool background = !m_widget->testAttribute(Qt::WA_NoSystemBackground);
  if (background) m_widget->setAttribute(Qt::WA_NoSystemBackground, true);
  m_drawing = true;
  m_widget->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
  m_drawing = false;
  if (background) m_widget->setAttribute(Qt::WA_NoSystemBackground, false);
  m_pictures.emplace_front(*look, std::move(picture));
  if (m_pictures.size() > kLooksKept) m_pictures.pop_back();
}
