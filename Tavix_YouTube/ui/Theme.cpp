/*
 * Looks up the app's look from a resource directory set at startup: colours from Colors.json, the
 * bundled font family, icons and images. Icons and images are read from prelaid ".picture" files
 * when present, else drawn from SVG (or PNG for images). readPicture and writePicture convert
 * between that file format and premultiplied ARGB images. Tinted icons are cached per name,
 * colour, size and directory. blankPicture and plate make transparent, pixel-ratio-aware pixmaps
 * for painting.
 */
#include "Tavix_YouTube/ui/Theme.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSaveFile>
#include <bit>

#include "Tavix_YouTube/ui/viewmodels/PictureFile.h"
#include "platform/runtime/MappedFile.h"
#include "platform/runtime/Prefault.h"

namespace theme {
namespace {

// Empty until setResourceDirectory is called. Every path below is resolved against it.
QString& resourceDir() {
  static QString dir;
  return dir;
}

// The table is reloaded whenever the directory changes. The initial "\n" differs from the starting
// value of resourceDir(), so the first call always reads the file. A missing or unreadable file
// gives an empty table.
const QJsonObject& colorTable() {
  static QJsonObject table;
  static QString loadedFrom = QStringLiteral("\n");
  if (loadedFrom != resourceDir()) {
    loadedFrom = resourceDir();
    QFile file(QDir(resourceDir()).filePath(QStringLiteral("Colors.json")));
    table = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
  }
  return table;
}

QString fontFamily() {
  static QString family;
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    QDir fonts(QDir(resourceDir()).filePath(QStringLiteral("fonts")));
    for (const QString& file : fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files)) {
      const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (families.contains(QStringLiteral("Montserrat"))) family = QStringLiteral("Montserrat");
    }
    if (family.isEmpty()) family = QStringLiteral("DejaVu Sans");
  }
  return family;
}

}  // namespace

QImage drawVector(const QString& path, QSize size) {
  // Through the toolkit's vector image plugin, loaded only when a picture is
  // drawn here (the bundle's layout, or a size drawn at run time).
  QImageReader reader(path, "svg");
  // Autodetection is off so the SVG reader is used whatever the file's contents.
  reader.setAutoDetectImageFormat(false);
  const QSize natural = reader.size();
  // An empty requested size or an unreadable source returns a null image.
  if (size.isEmpty() || natural.isEmpty()) return {};
  // Scales to fit, then centres in a transparent image of exactly `size`. For example, a 100x50
  // source asked for at 64x64 is read at 64x32 and drawn at y = (64-32)/2 = 16.
  const QSize fitted = natural.scaled(size, Qt::KeepAspectRatio);
  reader.setScaledSize(fitted);
  const QImage drawn = reader.read();
  if (drawn.isNull()) return {};
  if (drawn.size() == size) return drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.drawImage(QPoint((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn);
  return image;
}

QImage readPicture(const QString& path) {
  // The file's pixels are the image's on a little-endian machine: the image
  // is made over the mapped file, which it keeps while it lives.
  static_assert(std::endian::native == std::endian::little);
  // Returns a null image if the file cannot be mapped or decoded.
  auto file = platform::MappedFile::open(QFile::encodeName(path).toStdString());
  if (!file) return {};
  const auto picture = tavix::decodePicture(file->bytes());
  if (!picture) return {};
  // A heap-held shared_ptr keeps the mapping alive. The image's cleanup function deletes it when
  // the last copy of the image goes. Each row is width*4 bytes with no padding.
  auto* kept = new std::shared_ptr<const platform::MappedFile>(std::move(file));
  QImage image(
      reinterpret_cast<const uchar*>(picture->pixels.data()), int(picture->width), int(picture->height),
      qsizetype(picture->width) * 4, QImage::Format_ARGB32_Premultiplied,
      [](void* info) { delete static_cast<std::shared_ptr<const platform::MappedFile>*>(info); }, kept);
  if (image.isNull()) delete kept;  // the image did not take the file
  return image;
}

bool writePicture(const QImage& image, const QString& path) {
  // The image is converted first so the encoder always gets 4-byte premultiplied pixels, whatever
  // the input format.
  const QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const std::string bytes = tavix::encodePicture(uint32_t(pixels.width()), uint32_t(pixels.height()),
                                                 pixels.constBits(), pixels.bytesPerLine());
  // QSaveFile writes to a temporary file and replaces `path` only on commit(). If the open, a
  // short write or the commit fails, the result is false.
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) &&
         file.commit();
}

QString symbolSource(const QString& name, int size) {
  // An icon drawn for this size (icons/<size>/) is preferred: its strokes lie
  // on whole pixels, where the general one's would blur together.
  const QDir icons(QDir(resourceDir()).filePath(QStringLiteral("icons")));
  // For example, name "n" at size 16 looks for icons/16/n.svg and falls back to icons/n.svg.
  const QString path = icons.filePath(QStringLiteral("%1/%2.svg").arg(size).arg(name));
  return QFile::exists(path) ? path : icons.filePath(QStringLiteral("%1.svg").arg(name));
}

QString symbolPicture(const QString& name, int size) {
  return QDir(resourceDir()).filePath(QStringLiteral("icons/%1/%2.picture").arg(size).arg(name));
}

QString imagePicture(const QString& name, QSize size) {
  return QDir(resourceDir())
      .filePath(QStringLiteral("images/%1-%2x%3.picture").arg(name).arg(size.width()).arg(size.height()));
}

void setResourceDirectory(const QString& path) { resourceDir() = path; }
QString resourceDirectory() { return resourceDir(); }

QColor systemColor(SystemColor color) {
  switch (color) {
    case SystemColor::Orange:
      return QColor(0xFF, 0x9F, 0x0A);
    case SystemColor::Blue:
      return QColor(0x0A, 0x84, 0xFF);
    case SystemColor::Yellow:
      return QColor(0xFF, 0xD6, 0x0A);
    case SystemColor::Green:
      return QColor(0x30, 0xD1, 0x58);
    case SystemColor::Red:
      return QColor(0xFF, 0x45, 0x3A);
    case SystemColor::Gray:
      return QColor(0x98, 0x98, 0x9D);
    case SystemColor::Cyan:
      return QColor(0x64, 0xD2, 0xFF);
    case SystemColor::White:
      return QColor(Qt::white);
  }
  return QColor(Qt::white);
}

QColor assetColor(const QString& name) {
  const QJsonValue value = colorTable().value(name);
  QColor color(value.toString());
  return color.isValid() ? color : QColor(Qt::transparent);
}

// The key is looked up exactly as written. A key absent from the table yields transparent through
// assetColor.
QColor backgroundArea() { return assetColor(QStringLiteral(" backgroundArea")); }
QColor backgroundItem() { return assetColor(QStringLiteral("backgroundItem")); }
QColor textSecondary() { return assetColor(QStringLiteral("textSecondary")); }

// The size argument is set as a pixel size, rounded and at least 1 (0.4 gives 1). The weight comes
// from the face's suffix: -Bold, -Medium, otherwise Normal.
QFont font(const QString& face, double pointSize) {
  QFont font(fontFamily());
  font.setPixelSize(qMax(1, qRound(pointSize)));
  if (face.endsWith(QStringLiteral("-Bold"))) {
    font.setWeight(QFont::Bold);
  } else if (face.endsWith(QStringLiteral("-Medium"))) {
    font.setWeight(QFont::Medium);
  } else {
    font.setWeight(QFont::Normal);
  }
  return font;
}

QPixmap symbol(const QString& name, const QColor& color, int size) {
  static QHash<QString, QPixmap> cache;
  // The resource directory is part of the key, so changing it never returns an icon drawn from the
  // old one.
  const QString key =
      name + QLatin1Char('/') + color.name(QColor::HexArgb) + QLatin1Char('/') + QString::number(size) + resourceDir();
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  // The picture drawn when the bundle was laid out, else the vector source.
  QImage drawn = readPicture(symbolPicture(name, size));
  // The result always has `size` pixels per side when it comes from drawVector.
  if (drawn.isNull()) drawn = drawVector(symbolSource(name, size), QSize(size, size));
  drawn = drawn.convertToFormat(QImage::Format_ARGB32);
  QImage tinted(QSize(size, size), QImage::Format_ARGB32);
  tinted.fill(Qt::transparent);
  // When no source could be read, the fully transparent pixmap is cached and returned.
  if (!drawn.isNull()) {
    // Tint: the icon's black is the ink, its white the cut-outs. Each pixel's
    // ink is its coverage times its darkness, so a cut-out thinner than a
    // pixel still shows as a lighter pixel instead of vanishing.
    for (int y = 0; y < size; ++y) {
      const QRgb* in = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
      QRgb* out = reinterpret_cast<QRgb*>(tinted.scanLine(y));
      for (int x = 0; x < size; ++x) {
        // Worked numbers: an opaque black pixel gives ink 1.0, so the output alpha equals the
        // colour's alpha. An opaque pixel of gray 128 gives ink ≈ 0.498, so about alpha 127 for an
        // opaque colour. A fully transparent pixel gives 0.
        const double ink = qAlpha(in[x]) / 255.0 * (1.0 - qGray(in[x]) / 255.0);
        out[x] = qRgba(color.red(), color.green(), color.blue(), qRound(ink * color.alpha()));
      }
    }
  }
  QPixmap pixmap = QPixmap::fromImage(tinted);
  cache.insert(key, pixmap);
  return pixmap;
}

QPixmap image(const QString& name, QSize size) {
  // Order of preference: a prelaid picture of this exact size, then the SVG drawn at `size`, then
  // the PNG scaled to fit keeping its aspect ratio. A missing PNG returns a null pixmap.
  if (QImage drawn = readPicture(imagePicture(name, size)); !drawn.isNull()) {
    return QPixmap::fromImage(std::move(drawn));
  }
  const QDir images(QDir(resourceDir()).filePath(QStringLiteral("images")));
  if (QFile::exists(images.filePath(name + QStringLiteral(".svg")))) {
    return QPixmap::fromImage(drawVector(images.filePath(name + QStringLiteral(".svg")), size));
  }
  QPixmap pixmap(images.filePath(name + QStringLiteral(".png")));
  return pixmap.isNull() ? pixmap : pixmap.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Only the SVG and PNG sources count. A prelaid .picture file alone does not make this true.
bool hasImage(const QString& name) {
  const QDir images(QDir(resourceDir()).filePath(QStringLiteral("images")));
  return QFile::exists(images.filePath(name + QStringLiteral(".svg"))) ||
         QFile::exists(images.filePath(name + QStringLiteral(".png")));
}

QPixmap blankPicture(QSize size, qreal ratio) {
  // The pixel size is the logical size times the ratio. For example, 100x40 at ratio 1.5 gives a
  // 150x60 image. A null image (an empty size) returns a null pixmap.
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  // The pages are touched before the fill, so the page faults happen here rather than during later
  // painting.
  platform::prefaultForWriting(image.bits(), size_t(image.sizeInBytes()));
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(ratio);
  // The toolkit's raster pictures keep an image of this format as it is.
  return QPixmap::fromImage(std::move(image));
}

QPixmap plate(QSize size, qreal ratio, const QColor& color, qreal radius) {
  QPixmap pixmap = blankPicture(size, ratio);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // The painter draws in logical coordinates because the pixmap carries the device pixel ratio.
  // The rectangle therefore covers the whole pixmap at any ratio.
  painter.drawRoundedRect(QRect(QPoint(0, 0), size), radius, radius);
  return pixmap;
}

}  // namespace theme
