// BubblesView: the main screen's backdrop: its diagonal gradient with three
// soft radial-gradient circles drifting over it between two offsets each
// (20 s per leg, ease in-out, forever, reversing). Passes mouse events
// through. GUI thread only.
//
// Cheap at rest: each bubble is kept as one byte of opacity per pixel (its
// colour is the same all over) for the lower half of it (the upper mirrors
// it) and only from each row's first non-clear pixel to its last, made once;
// a repaint composes the gradient and the bubbles over it in one pass,
// straight into the window's picture where the toolkit paints into one, else
// band by band in a buffer then copied (no separate pass for the gradient
// and each bubble, and about a tenth of the memory of colour pictures); a
// row of a bubble blends in one run. The bubbles move in steps: once one of
// them has drifted stepPixels(i), the distance over which its faint gradient
// changes no pixel by more than kLevelsPerStep colour levels (too little to
// see as a jump), all three move to where they are now and only the
// rectangles they leave and enter are repainted. That is about three frames
// a second (at most seven, mid-leg) instead of a repaint at every frame of a
// timer. One timer fires when the next step is due, never before. The drift pauses while the window cannot
// be seen (hidden, minimised, not exposed or fully covered, see
// WindowVisibility) and goes on from where it was.
#pragma once

#include <QElapsedTimer>
#include <QGradientStops>
#include <QPointF>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "Tavix_YouTube/ui/DiagonalGradient.h"

class WindowVisibility;

class BubblesView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kLevelsPerStep = 3;

  // `background`: the stops of the gradient under the bubbles.
  explicit BubblesView(QGradientStops background, QWidget* parent = nullptr);

  // Pixels bubble i (0..2) drifts between two repaints.
  static int stepPixels(int index);
  // Offset of bubble i from the centre as drawn now.
  QPointF bubbleOffset(int index) const;
  // Where bubble i is drawn now, in this view's coordinates.
  QRect bubbleRect(int index) const;
  bool isDrifting() const;
  // Time of the drift in milliseconds (it stands still while paused).
  qint64 elapsed() const;
  // Moves the drift to `milliseconds` after its start (tests) and repaints
  // what changed, as the timer does.
  void advanceTo(qint64 milliseconds);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateDrifting();
  void frame();
  QPointF offsetAt(int index, double phase) const;
  bool stepDue(int index, qint64 milliseconds) const;
  bool anyStepDue(qint64 milliseconds) const;
  // One bubble's opacity (0..255) per device pixel of the lower half of
  // its square, from its middle row down (the upper half mirrors it): how
  // many pixels of each row, from the middle column out, are not clear (the
  // row is symmetric about that column), and the row's opacities from its
  // first non-clear pixel to its last.
  struct Mask {
    int size = 0;     // of the whole square, in device pixels
    int quarter = 0;  // rows of the half: size - size / 2
    qreal ratio = 0;
    std::vector<int> extent;
    std::vector<std::uint8_t> rows;  // row after row
    std::vector<size_t> offset;      // where each row starts in rows, and the end
  };
  const Mask& mask(int index, qreal ratio);
  // Writes the gradient and the bubbles of `part` (device pixels) into `out`,
  // rows `stride` pixels apart.
  void compose(quint32* out, qsizetype stride, const QRect& part, const QSize& device, qreal ratio);

  double m_phase[3] = {0, 0, 0};  // phase at which each bubble is drawn
  QRect m_drawn[3];               // rectangles painted at the last step
  Mask m_masks[3];
  DiagonalGradient m_background;
  std::vector<quint32> m_band;          // rows composed before they are copied
  const uchar* m_prefaulted = nullptr;  // the window picture whose pages were made present
  QTimer m_timer;
  QElapsedTimer m_clock;  // valid while drifting
  qint64 m_elapsedBeforePause = 0;
  WindowVisibility* m_visibility;
};
