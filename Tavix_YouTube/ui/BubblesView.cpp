#include "Tavix_YouTube/ui/BubblesView.h"

#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __x86_64__
#include <immintrin.h>
#endif

#include "Tavix_YouTube/ui/WindowVisibility.h"
#include "platform/runtime/Prefault.h"

namespace {

struct Bubble {
  QColor color;
  double startRadius;
  double endRadius;
  int size;
  QPointF restOffset;   // while its flag is false
  QPointF movedOffset;  // while true
};

const Bubble kBubbles[3] = {
    {QColor::fromRgbF(1, 1, 1, 0.2), 20, 150, 300, {200, 100}, {-200, -100}},
    {QColor::fromRgbF(0, 1, 1, 0.2), 30, 200, 400, {-150, -120}, {150, 120}},
    {QColor::fromRgbF(0, 0, 1, 0.15), 25, 180, 350, {-80, 150}, {80, -150}},
};

constexpr qint64 kLegMilliseconds = 20000;
// Rows composed at a time.
constexpr int kBandRows = 16;
// How far ahead the next step is looked for, and how finely: a whole leg,
// in which every bubble moves, so the timer never wakes to repaint nothing.
constexpr qint64 kLookAheadMilliseconds = kLegMilliseconds;
constexpr qint64 kLookAheadResolution = 10;

// Phase 0..1..0 over two legs, eased in and out on each leg (quadratic).
double phaseAt(qint64 milliseconds) {
  const double loop = double(milliseconds % (2 * kLegMilliseconds)) / double(kLegMilliseconds);
  const double t = loop <= 1 ? loop : 2 - loop;
  return t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) * (2 - 2 * t) / 2;
}

// The largest change one pixel of bubble i takes per pixel the bubble moves,
// in 8-bit colour levels: its opacity falls from its colour's alpha to 0
// between the start radius and the edge of its frame.
double levelsPerPixel(const Bubble& b) {
  const double falloff = std::min(b.endRadius, b.size / 2.0) - b.startRadius;
  return b.color.alphaF() * 255 / falloff;
}

// One channel of `colour` over `under` at opacity `alpha` (0..255), rounded.
inline quint32 over(quint32 colour, quint32 under, quint32 alpha) {
  const quint32 t = colour * alpha + under * (255 - alpha) + 128;
  return (t + (t >> 8)) >> 8;
}

// `colour` (0xffRRGGBB) over `count` opaque pixels at the opacities
// alpha[0], alpha[1], ...
void blendTail(quint32* pixels, const std::uint8_t* alpha, int count, quint32 colour) {
  for (int i = 0; i < count; ++i) {
    const quint32 a = alpha[i];
    if (a == 0) continue;
    const quint32 d = pixels[i];
    pixels[i] = 0xff000000u | over((colour >> 16) & 0xff, (d >> 16) & 0xff, a) << 16 |
                over((colour >> 8) & 0xff, (d >> 8) & 0xff, a) << 8 | over(colour & 0xff, d & 0xff, a);
  }
}

#ifdef __x86_64__
// `ink` (a colour's channels in 16 bits, twice in each half) over the eight
// pixels `d` at the opacities in the bytes of `eight`. Each channel in 16 bits:
// c * a + d * (255 - a) + 128 is at most 65153, and its rounded division by
// 255, (t + (t >> 8)) >> 8, is the high half of t * 257.
__attribute__((target("avx2"))) inline __m256i blendEight(__m256i d, std::uint64_t eight, __m256i ink) {
  const __m256i full = _mm256_set1_epi16(255);
  const __m256i half = _mm256_set1_epi16(128);
  const __m256i divide = _mm256_set1_epi16(257);
  const __m256i zero = _mm256_setzero_si256();
  // Each half of a 256-bit register unpacks its own pixels: the low
  // unpack holds pixels 0, 1 | 4, 5 and the high one 2, 3 | 6, 7; each
  // opacity goes to the four channels of its pixel.
  const __m256i shuffleLow = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1,  //
                                              4, -1, 4, -1, 4, -1, 4, -1, 5, -1, 5, -1, 5, -1, 5, -1);
  const __m256i shuffleHigh = _mm256_setr_epi8(2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1,  //
                                               6, -1, 6, -1, 6, -1, 6, -1, 7, -1, 7, -1, 7, -1, 7, -1);
  const __m256i opacities = _mm256_set1_epi64x(static_cast<long long>(eight));
  const __m256i a0 = _mm256_shuffle_epi8(opacities, shuffleLow);
  const __m256i a1 = _mm256_shuffle_epi8(opacities, shuffleHigh);
  const __m256i d0 = _mm256_unpacklo_epi8(d, zero);
  const __m256i d1 = _mm256_unpackhi_epi8(d, zero);
  __m256i t0 = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(ink, a0), _mm256_mullo_epi16(d0, _mm256_sub_epi16(full, a0))), half);
  __m256i t1 = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(ink, a1), _mm256_mullo_epi16(d1, _mm256_sub_epi16(full, a1))), half);
  t0 = _mm256_mulhi_epu16(t0, divide);
  t1 = _mm256_mulhi_epu16(t1, divide);
  return _mm256_packus_epi16(t0, t1);
}

__attribute__((target("avx2"))) void blendRowWide(quint32* pixels, const std::uint8_t* alpha, int count,
                                                  quint32 colour) {
  const __m256i ink = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(colour)), _mm256_setzero_si256());
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, alpha + i, sizeof eight);
    if (eight == 0) continue;
    auto* at = reinterpret_cast<__m256i*>(pixels + i);
    _mm256_storeu_si256(at, blendEight(_mm256_loadu_si256(at), eight, ink));
  }
  if (i == count) return;
  // The last few pixels as a block of eight whose other lanes are neither
  // read nor written.
  const int left = count - i;
  std::uint64_t eight = 0;
  for (int k = 0; k < left; ++k) eight |= std::uint64_t(alpha[i + k]) << (8 * k);
  if (eight == 0) return;
  const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  auto* at = reinterpret_cast<int*>(pixels + i);
  _mm256_maskstore_epi32(at, lanes, blendEight(_mm256_maskload_epi32(at, lanes), eight, ink));
}
#endif

// `colour` (0xffRRGGBB) over `count` opaque pixels at the opacities
// alpha[0], alpha[1], ...
void blendRow(quint32* pixels, const std::uint8_t* alpha, int count, quint32 colour) {
#ifdef __x86_64__
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return blendRowWide(pixels, alpha, count, colour);
#endif
  // Without AVX2, one pixel at a time.
  blendTail(pixels, alpha, count, colour);
}

}  // namespace

int BubblesView::stepPixels(int index) {
  return std::max(1, int(std::floor(kLevelsPerStep / levelsPerPixel(kBubbles[index]))));
}

BubblesView::BubblesView(QGradientStops background, QWidget* parent)
    : QWidget(parent), m_background(std::move(background)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_OpaquePaintEvent);  // the gradient covers every pixel
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, &BubblesView::frame);
  m_visibility = new WindowVisibility(this);
  connect(m_visibility, &WindowVisibility::changed, this, [this] { updateDrifting(); });
}

QPointF BubblesView::offsetAt(int index, double phase) const {
  const Bubble& b = kBubbles[index];
  return b.restOffset + (b.movedOffset - b.restOffset) * phase;
}

QPointF BubblesView::bubbleOffset(int index) const { return offsetAt(index, m_phase[index]); }

QRect BubblesView::bubbleRect(int index) const {
  const Bubble& b = kBubbles[index];
  const QPointF centre = QRectF(rect()).center() + bubbleOffset(index);
  return QRect(int(std::lround(centre.x() - b.size / 2.0)), int(std::lround(centre.y() - b.size / 2.0)), b.size,
               b.size);
}

const BubblesView::Mask& BubblesView::mask(int index, qreal ratio) {
  Mask& mask = m_masks[index];
  if (mask.ratio == ratio && !mask.offset.empty()) return mask;
  // The circle filling the bubble's frame, its opacity falling from the
  // colour's alpha at the start radius to none at the end radius, its edge
  // anti-aliased; each pixel taken at its centre.
  const Bubble& b = kBubbles[index];
  const int size = std::max(1, int(std::lround(b.size * ratio)));
  const int quarter = size - size / 2;
  mask.size = size;
  mask.quarter = quarter;
  mask.ratio = ratio;
  const double centre = size / 2.0;
  const double edge = b.size / 2.0 * ratio;
  const double start = b.startRadius * ratio;
  const double end = b.endRadius * ratio;
  const double opacity = b.color.alphaF() * 255;
  // Row y, column x of the quarter right of and below the middle.
  auto value = [&](int y, int x) {
    const double dy = size / 2 + y + 0.5 - centre;
    const double dx = size / 2 + x + 0.5 - centre;
    const double distance = std::sqrt(dx * dx + dy * dy);
    const double level = distance <= start ? 1.0 : std::clamp((end - distance) / (end - start), 0.0, 1.0);
    const double coverage = std::clamp(edge - distance + 0.5, 0.0, 1.0);
    return std::uint8_t(std::lround(opacity * level * coverage));
  };
  // The opacity only falls from the middle out, so a row is no wider than
  // the one above it.
  mask.extent.assign(size_t(quarter), 0);
  for (int y = 0, extent = quarter; y < quarter; ++y) {
    while (extent > 0 && value(y, extent - 1) == 0) --extent;
    mask.extent[size_t(y)] = extent;
  }
  const int middle = size / 2;
  mask.offset.assign(size_t(quarter) + 1, 0);
  for (int y = 0; y < quarter; ++y) {
    const int extent = mask.extent[size_t(y)];
    mask.offset[size_t(y) + 1] = mask.offset[size_t(y)] + size_t(std::max(0, middle + extent - (quarter - extent)));
  }
  mask.rows.assign(mask.offset.back(), 0);
  // Where row y keeps column x counted from the middle (left of it: below 0).
  auto at = [&](int y, int x) {
    return mask.rows.data() + mask.offset[size_t(y)] + (middle + x - (quarter - mask.extent[size_t(y)]));
  };
  // The quarter is symmetric about its diagonal (a pixel's distance from the
  // centre is the same with x and y swapped): one half is worked out, the
  // other copied.
  for (int y = 0; y < quarter; ++y) {
    for (int x = y; x < mask.extent[size_t(y)]; ++x) {
      const std::uint8_t opacityHere = value(y, x);
      *at(y, x) = opacityHere;
      if (x != y && y < mask.extent[size_t(x)]) *at(x, y) = opacityHere;
    }
  }
  // Left of the middle, each row mirrors its right part.
  for (int y = 0; y < quarter; ++y) {
    const int first = quarter - mask.extent[size_t(y)];
    for (int x = first; x < middle; ++x) *at(y, x - middle) = *at(y, size - 1 - x - middle);
  }
  return mask;
}

bool BubblesView::isDrifting() const { return m_clock.isValid(); }

qint64 BubblesView::elapsed() const { return m_elapsedBeforePause + (m_clock.isValid() ? m_clock.elapsed() : 0); }

void BubblesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateDrifting();
}

void BubblesView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateDrifting();
}

void BubblesView::updateDrifting() {
  const bool drift = m_visibility->isVisible();
  if (drift == isDrifting()) return;
  if (drift) {
    m_clock.start();
    frame();
  } else {
    // The drift pauses where it is and goes on from there.
    m_elapsedBeforePause = elapsed();
    m_clock.invalidate();
    m_timer.stop();
  }
}

void BubblesView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (int i = 0; i < 3; ++i) m_drawn[i] = bubbleRect(i);
}

void BubblesView::frame() {
  const qint64 now = elapsed();
  advanceTo(now);
  if (!isDrifting()) return;
  // Sleep until the first bubble has drifted a whole step from where it is drawn.
  qint64 delay = kLookAheadMilliseconds;
  for (qint64 ahead = kLookAheadResolution; ahead <= kLookAheadMilliseconds; ahead += kLookAheadResolution) {
    if (anyStepDue(now + ahead)) {
      delay = ahead;
      break;
    }
  }
  m_timer.start(int(delay));
}

bool BubblesView::stepDue(int index, qint64 milliseconds) const {
  const QPointF moved = offsetAt(index, phaseAt(milliseconds)) - bubbleOffset(index);
  return std::hypot(moved.x(), moved.y()) >= stepPixels(index);
}

bool BubblesView::anyStepDue(qint64 milliseconds) const {
  for (int i = 0; i < 3; ++i) {
    if (stepDue(i, milliseconds)) return true;
  }
  return false;
}

void BubblesView::advanceTo(qint64 milliseconds) {
  if (!anyStepDue(milliseconds)) return;
  // A step of any bubble moves all three: one frame instead of three.
  std::vector<QRect> dirty;
  for (int i = 0; i < 3; ++i) {
    m_phase[i] = phaseAt(milliseconds);
    const QRect now = bubbleRect(i);
    if (now == m_drawn[i]) continue;
    QRect area = now.united(m_drawn[i]);
    m_drawn[i] = now;
    // Overlapping areas are repainted as one rectangle.
    for (auto other = dirty.begin(); other != dirty.end();) {
      if (other->intersects(area)) {
        area = area.united(*other);
        other = dirty.erase(other);
      } else {
        ++other;
      }
    }
    dirty.push_back(area);
  }
  // All rectangles in one pass: what lies in them paints from pictures, and
  // each pass costs a flush and a round trip to the display server.
  QRegion region;
  for (const QRect& area : dirty) region += area;
  repaint(region);
}

void BubblesView::compose(quint32* out, qsizetype stride, const QRect& part, const QSize& device, qreal ratio) {
  const Mask* masks[3];
  QRect placed[3];  // each bubble's mask in device pixels
  quint32 colours[3];
  for (int i = 0; i < 3; ++i) {
    masks[i] = &mask(i, ratio);
    placed[i] = QRect(int(std::lround(m_drawn[i].x() * ratio)), int(std::lround(m_drawn[i].y() * ratio)),
                      masks[i]->size, masks[i]->size);
    colours[i] = kBubbles[i].color.rgb() | 0xff000000u;
  }
  m_background.fill(out, stride, part.left(), part.top(), part.width(), part.height(), device, ratio);
  for (int i = 0; i < 3; ++i) {
    const QRect overlap = placed[i] & part;
    if (overlap.isEmpty()) continue;
    const Mask& m = *masks[i];
    for (int y = overlap.top(); y <= overlap.bottom(); ++y) {
      const int my = y - placed[i].top();
      const int qy = my >= m.size / 2 ? my - m.size / 2 : m.size - 1 - my - m.size / 2;
      const int extent = m.extent[size_t(qy)];
      if (extent == 0) continue;
      quint32* pixels = out + (y - part.top()) * stride - part.left();
      // From the row's first non-clear column to past its last.
      const int first = placed[i].left() + m.quarter - extent;
      const int from = std::max(overlap.left(), first);
      const int to = std::min(overlap.right() + 1, placed[i].left() + m.size / 2 + extent);
      if (from < to)
        blendRow(pixels + from, m.rows.data() + m.offset[size_t(qy)] + (from - first), to - from, colours[i]);
    }
  }
}

void BubblesView::paintEvent(QPaintEvent* event) {
  const qreal ratio = devicePixelRatioF();
  const QSize device = (QSizeF(size()) * ratio).toSize();
  const QRect area = event->rect();
  const QRect part =
      QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio).toAlignedRect() &
      QRect(QPoint(0, 0), device);
  if (part.isEmpty()) return;
  QPainter painter(this);
  // Painting into the window's own picture (the raster backing store), the
  // rows are composed where they are shown, within what the toolkit lets
  // this widget paint: no buffer to copy from.
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* target = engine != nullptr ? engine->paintDevice() : nullptr;
  const QTransform toTarget = painter.deviceTransform();
  if (target != nullptr && target->devType() == QInternal::Image && ratio == 1 &&
      toTarget.type() <= QTransform::TxTranslate && toTarget.dx() == std::floor(toTarget.dx()) &&
      toTarget.dy() == std::floor(toTarget.dy())) {
    auto* image = static_cast<QImage*>(target);
    if (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32_Premultiplied) {
      const QPoint offset(int(toTarget.dx()), int(toTarget.dy()));
      QRegion allowed = event->region().translated(offset) & QRect(offset, device);
      if (!engine->systemClip().isEmpty()) allowed &= engine->systemClip();
      allowed &= image->rect();
      const qsizetype stride = image->bytesPerLine() / qsizetype(sizeof(quint32));
      // A fresh window picture (the first frame's, or after a resize) is
      // about to be written from top to bottom: its pages at once.
      if (image->constBits() != m_prefaulted) {
        platform::prefaultForWriting(image->bits(), size_t(image->sizeInBytes()));
        m_prefaulted = image->constBits();
      }
      for (const QRect& shown : allowed) {
        auto* out = reinterpret_cast<quint32*>(image->scanLine(shown.top())) + shown.left();
        compose(out, stride, shown.translated(-offset), device, ratio);
      }
      return;
    }
  }
  const int width = part.width();
  m_band.resize(size_t(width) * kBandRows);
  for (int top = part.top(); top <= part.bottom(); top += kBandRows) {
    const int rows = std::min(kBandRows, part.bottom() + 1 - top);
    compose(m_band.data(), width, QRect(part.left(), top, width, rows), device, ratio);
    QImage image(reinterpret_cast<const uchar*>(m_band.data()), width, rows, width * int(sizeof(quint32)),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(part.left() / ratio, top / ratio), image);
  }
}
