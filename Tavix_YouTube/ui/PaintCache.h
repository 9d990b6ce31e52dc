// PaintCache: paints a standard widget (a label, a button, a line edit) from
// a picture of its last painting while the widget looks the same. The
// background's bubbles have what lies over them repainted a few times a
// second; such a widget would lay out and draw its text, its icon and its
// styled frame again each time, where the cache copies a picture.
//
// The widget looks the same while its look is unchanged: its size and pixel
// ratio, style, palette, font and style sheet, its enabled, hovered, focus and
// window activation state, a state it paints of its own (setOwnLook), and what
// its kind shows (a label's text and pixmap, a button's text, icon, pressed
// and checked state, a line edit's text and placeholder). A look without a
// picture is painted by the widget itself and its picture made right after;
// the pictures of the last few looks are kept. A styled background (a style
// sheet's), which the toolkit paints before the paint event, is painted by the
// cache instead and is in the picture; a filled background is left out of the
// picture and painted as before, under it. Painted directly, without a
// picture: a line edit with the focus (its cursor blinks, its selection
// shows), and a widget of another kind.
//
// GUI thread only.
#pragma once

#include <QFont>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <deque>
#include <optional>
#include <utility>

class QPainter;
class QStyle;
class QWidget;

// A QObject with its own meta-object, so that findChild<PaintCache*> finds
// the cache and no other child of the widget.
class PaintCache : public QObject {
  Q_OBJECT

 public:
  // What a widget's picture depends on.
  struct Look {
    QSize size;
    qreal ratio = 1;
    const QStyle* style = nullptr;
    qint64 palette = 0;
    QFont font;
    QString styleSheet;
    quint32 states = 0;  // enabled, hovered, focus, active window, pressed, checked, ...
    QString text;
    QString secondText;  // a line edit's placeholder
    qint64 image = 0;    // a label's pixmap, a button's icon
    quint64 layout = 0;  // alignment, margins, icon size, ...
    quint64 own = 0;     // what a widget draws of its own (setOwnLook)
    bool operator==(const Look& other) const = default;
  };

  // Paints `widget` from its picture from now on (the cache is the
  // widget's child and goes with it).
  static void attach(QWidget* widget);
  // Ends it: the widget paints itself again, its styled background too.
  static void detach(QWidget* widget);
  // The look of a widget; none when it is painted directly.
  static std::optional<Look> lookOf(const QWidget& widget);
  // A widget that paints a state of its own, one the toolkit does not know
  // (a highlight), tells it here; it is part of the widget's look, and the
  // widget is painted again when it changes.
  static void setOwnLook(QWidget* widget, quint64 own);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit PaintCache(QWidget* widget);
  void makePicture();
  void paintStyledBackground(QPainter& painter) const;
  // Pictures of the last few looks (a button's rest, hovered and pressed
  // looks, the states it goes back and forth between), the newest first.
  static constexpr size_t kLooksKept = 4;
  const QPixmap* pictureOf(const Look& look) const;

  QWidget* m_widget;
  std::deque<std::pair<Look, QPixmap>> m_pictures;
  bool m_drawing = false;  // the widget paints into a picture
  bool m_pictureQueued = false;
  bool m_paintsBackground = false;  // the widget's styled background, in place of the toolkit
};
