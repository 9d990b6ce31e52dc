// DiagonalGradient: the main screen's background, a linear gradient from the
// top-left to the bottom-right corner of a widget, painted from one strip of
// its colours: along the gradient's direction each row of pixels is the row
// above shifted by height / width pixels, so one row a little longer than
// the widget is wide holds every colour (a few kilobytes instead of a
// picture of the whole screen, and made in a fraction of the time). A row's
// shift is rounded to the nearest pixel of the strip, a colour difference
// far below one level.
//
// GUI thread only.
#pragma once

#include <QGradientStops>
#include <QImage>
#include <QSize>

class DiagonalGradient {
 public:
  explicit DiagonalGradient(QGradientStops stops);

  // Writes `rows` rows of `width` device pixels (RGB32) of the gradient over
  // a widget of `deviceSize` device pixels, the first one's top-left pixel at
  // (left, top), into `out`, rows `stride` pixels apart. The area lies
  // inside the widget.
  void fill(quint32* out, qsizetype stride, int left, int top, int width, int rows, const QSize& deviceSize,
            qreal ratio);

 private:
  void makeStrip(const QSize& deviceSize, qreal ratio);

  const QGradientStops m_stops;
  QSize m_stripSize;  // the device size and ratio the strip was made for
  qreal m_stripRatio = 0;
  QImage m_strip;  // one row
  double m_shiftPerRow = 0;
};
