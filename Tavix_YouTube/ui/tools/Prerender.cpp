// tavix_prerender BUNDLE: draws the bundle's vector pictures at the sizes the
// window shows them (Theme.h: icons/<size>/<name>.picture, untinted, and
// images/<name>-<width>x<height>.picture), so that the window's start maps
// their pixels instead of reading and drawing the vector sources. Run when
// the bundle is laid out; the window draws any other size from the source.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "Tavix_YouTube/ui/Theme.h"

namespace {

// The sizes the window asks for: symbols of 12 to 20 pixels, the mascot of
// 300 and the window icon of 256.
const int kSymbolSizes[] = {12, 14, 16, 20};
const QSize kImageSizes[] = {QSize(300, 300), QSize(256, 256)};

bool save(const QImage& image, const QString& path) {
  if (image.isNull()) return true;  // an unreadable source stays drawn at run time
  QDir().mkpath(QFileInfo(path).path());
  if (theme::writePicture(image, path)) return true;
  std::fprintf(stderr, "tavix_prerender: cannot write %s\n", qPrintable(path));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavix_prerender BUNDLE\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  theme::setResourceDirectory(QString::fromLocal8Bit(argv[1]));
  const QDir bundle(theme::resourceDirectory());
  bool written = true;
  for (const QString& file : QDir(bundle.filePath(QStringLiteral("icons"))).entryList({QStringLiteral("*.svg")})) {
    const QString name = file.chopped(4);
    for (const int size : kSymbolSizes) {
      written &=
          save(theme::drawVector(theme::symbolSource(name, size), QSize(size, size)), theme::symbolPicture(name, size));
    }
  }
  for (const QString& file : QDir(bundle.filePath(QStringLiteral("images"))).entryList({QStringLiteral("*.svg")})) {
    const QString name = file.chopped(4);
    for (const QSize size : kImageSizes) {
      written &= save(theme::drawVector(bundle.filePath(QStringLiteral("images/") + file), size),
                      theme::imagePicture(name, size));
    }
  }
  return written ? 0 : 1;
}
