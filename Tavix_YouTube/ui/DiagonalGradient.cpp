#include "Tavix_YouTube/ui/DiagonalGradient.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

DiagonalGradient::DiagonalGradient(QGradientStops stops) : m_stops(std::move(stops)) {}

void DiagonalGradient::makeStrip(const QSize& deviceSize, qreal ratio) {
  // The gradient runs from the first pixel's corner to the last's, in
  // logical coordinates: (0, 0) to (width - 1, height - 1).
  const QSize logical = (QSizeF(deviceSize) / ratio).toSize();
  const double ex = std::max(1.0, (logical.width() - 1) * ratio);
  const double ey = std::max(0.0, (logical.height() - 1) * ratio);
  m_shiftPerRow = ey / ex;
  const int length = deviceSize.width() + int(std::ceil((deviceSize.height() + 0.5) * m_shiftPerRow)) + 2;
  m_strip = QImage(length, 1, QImage::Format_RGB32);
  // Pixel k of the strip has the colour of t = (k + 0.5) * ex / (ex² + ey²).
  QLinearGradient gradient(0, 0, (ex * ex + ey * ey) / ex, 0);
  gradient.setStops(m_stops);
  QPainter painter(&m_strip);
  painter.fillRect(m_strip.rect(), gradient);
  m_stripSize = deviceSize;
  m_stripRatio = ratio;
}

void DiagonalGradient::fill(quint32* out, qsizetype stride, int left, int top, int width, int rows,
                            const QSize& deviceSize, qreal ratio) {
  if (deviceSize != m_stripSize || ratio != m_stripRatio) makeStrip(deviceSize, ratio);
  const auto* strip = reinterpret_cast<const quint32*>(m_strip.constScanLine(0));
  for (int row = 0; row < rows; ++row) {
    const int shift = int(std::lround((top + row + 0.5) * m_shiftPerRow));
    std::memcpy(out + row * stride, strip + left + shift, size_t(width) * sizeof(quint32));
  }
}
