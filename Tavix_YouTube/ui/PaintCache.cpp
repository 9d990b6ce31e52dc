#include "Tavix_YouTube/ui/PaintCache.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QWidget>

namespace {

QString number(qint64 value) { return QString::number(value); }

}  // namespace

void PaintCache::attach(QWidget* widget) {
  if (widget != nullptr) new PaintCache(widget);
}

PaintCache::PaintCache(QWidget* widget) : QObject(widget), m_widget(widget) { widget->installEventFilter(this); }

QString PaintCache::lookKey(const QWidget& widget) {
  if (widget.testAttribute(Qt::WA_StyledBackground)) return {};
  const QChar separator(0x1F);
  QStringList parts{number(widget.width()),
                    number(widget.height()),
                    QString::number(widget.devicePixelRatioF()),
                    number(qint64(reinterpret_cast<quintptr>(widget.style()))),
                    number(widget.palette().cacheKey()),
                    widget.font().key(),
                    widget.styleSheet(),
                    number(widget.isEnabled()),
                    number(widget.underMouse()),
                    number(widget.hasFocus()),
                    number(widget.isActiveWindow())};
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    parts << QStringLiteral("label") << label->text() << number(label->pixmap().cacheKey())
          << number(int(label->alignment())) << number(label->wordWrap()) << number(label->margin())
          << number(label->indent()) << number(int(label->textFormat()));
  } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
    parts << QStringLiteral("button") << button->text() << number(button->icon().cacheKey())
          << number(button->iconSize().width()) << number(button->iconSize().height()) << number(button->isDown())
          << number(button->isChecked());
  } else if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) {
    if (field->hasFocus()) return {};
    parts << QStringLiteral("field") << field->text() << field->placeholderText() << number(int(field->echoMode()))
          << number(int(field->alignment())) << number(field->isReadOnly()) << number(field->hasSelectedText());
  } else {
    return {};
  }
  return parts.join(separator);
}

const QPixmap* PaintCache::pictureOf(const QString& key) const {
  for (const auto& [look, picture] : m_pictures) {
    if (look == key) return &picture;
  }
  return nullptr;
}

bool PaintCache::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_widget || event->type() != QEvent::Paint || m_drawing) return QObject::eventFilter(watched, event);
  const QString key = lookKey(*m_widget);
  if (key.isEmpty()) {
    m_pictures.clear();
    return false;  // the widget paints itself
  }
  if (const QPixmap* picture = pictureOf(key)) {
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
  const QString key = lookKey(*m_widget);
  if (key.isEmpty() || !m_widget->isVisible() || pictureOf(key) != nullptr) return;
  const qreal ratio = m_widget->devicePixelRatioF();
  QPixmap picture(m_widget->size() * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  m_drawing = true;
  m_widget->render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
  m_drawing = false;
  m_pictures.emplace_front(key, std::move(picture));
  if (m_pictures.size() > kLooksKept) m_pictures.pop_back();
}
