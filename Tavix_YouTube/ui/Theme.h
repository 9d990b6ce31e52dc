// Theme: colours, fonts, symbols and images of the window, looked up in the
// application bundle's resource folder.
//
// - assetColor(name): the named colour of Colors.json (" backgroundArea" keeps
//   its leading blank), transparent when missing.
// - font(face, size): the faces "Montserrat-Regular", "-Medium" and "-Bold";
//   the family is Montserrat when a font file of it is in resources/fonts,
//   otherwise the packaged DejaVu Sans with the face's weight.
// - symbol(name, colour, size): the bundled icon tinted in one colour: the
//   icon made for that size, icons/<size>/<name>.svg, when there is one, else
//   icons/<name>.svg; black is ink, white cuts out (a blank pixmap when the
//   icon is missing).
// - image(name, size): images/<name>.svg or .png, fitted keeping the aspect.
// - Pictures drawn when the bundle is laid out (tavix_prerender, with
//   drawVector and symbolSource below) stand in for drawing the vector
//   sources at start: icons/<size>/<name>.picture for a symbol (untinted)
//   and images/<name>-<width>x<height>.picture for an image at that size,
//   in the picture file layout of viewmodels/PictureFile.h (mapped: the
//   image's pixels are the file's, no copy and no decoding at start).
// - plate(size, ratio, colour, radius): a rounded rectangle of one colour
//   filling a widget of that size and device pixel ratio, antialiased. A
//   widget over the bubbles keeps its plate (KeptPlate): their repaints
//   copy it.
//
// Thread safety: GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QString>

#include "Tavix_YouTube/ui/viewmodels/SystemColor.h"

namespace theme {

// The folder holding Colors.json, icons/, images/ and fonts/.
void setResourceDirectory(const QString& path);
QString resourceDirectory();

QColor systemColor(SystemColor color);
QColor assetColor(const QString& name);
QColor backgroundArea();
QColor backgroundItem();
QColor textSecondary();

QFont font(const QString& face, double pointSize);
QPixmap symbol(const QString& name, const QColor& color, int size);
QPixmap image(const QString& name, QSize size);
// Whether images/ holds the image `name`.
bool hasImage(const QString& name);
QPixmap plate(QSize size, qreal ratio, const QColor& color, qreal radius);
// A transparent picture for a widget of `size` at pixel ratio `ratio`, to
// be painted over in full (its pages are made present at once).
QPixmap blankPicture(QSize size, qreal ratio);

// The vector picture at `path` fitted into `size` keeping its aspect,
// centred (a null image when it cannot be read).
QImage drawVector(const QString& path, QSize size);
// The vector source of symbol `name` at `size`.
QString symbolSource(const QString& name, int size);
// The files of the pictures drawn ahead for symbol `name` at `size` and for
// image `name` at `size`.
QString symbolPicture(const QString& name, int size);
QString imagePicture(const QString& name, QSize size);
// A picture file read (premultiplied; a null image when it is missing or
// damaged) and written (in one rename; false when it cannot be).
QImage readPicture(const QString& path);
bool writePicture(const QImage& image, const QString& path);

// One widget's plate, drawn again only when the widget's size or pixel ratio
// changes.
class KeptPlate {
 public:
  KeptPlate(QColor color, qreal radius) : m_color(color), m_radius(radius) {}
  const QPixmap& at(QSize size, qreal ratio) {
    if (m_pixmap.isNull() || m_size != size || m_pixmap.devicePixelRatio() != ratio) {
      m_pixmap = plate(size, ratio, m_color, m_radius);
      m_size = size;
    }
    return m_pixmap;
  }

 private:
  QColor m_color;
  qreal m_radius;
  QSize m_size;
  QPixmap m_pixmap;
};

}  // namespace theme
