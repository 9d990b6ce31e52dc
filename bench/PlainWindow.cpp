// The reference of bench/window_start: a plain Qt Widgets window of the
// application's size with standard widgets (a title, an address field, a
// quality list, a button) and nothing else: no custom painting, no SDK.
// Each sample resizes it to the given height.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "bench/WindowProbe.h"

int main(int argc, char** argv) {
  const windowprobe::Options options = windowprobe::optionsFromArguments(&argc, argv);
  QApplication app(argc, argv);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("Video downloader"), &window));
  auto* address = new QLineEdit(&window);
  address->setPlaceholderText(QStringLiteral("Paste a video address"));
  layout->addWidget(address);
  auto* quality = new QComboBox(&window);
  quality->addItems({QStringLiteral("MP3"), QStringLiteral("360p"), QStringLiteral("480p"), QStringLiteral("720p"),
                     QStringLiteral("1080p"), QStringLiteral("Best")});
  layout->addWidget(quality);
  layout->addWidget(new QPushButton(QStringLiteral("Download"), &window));
  layout->addStretch(1);
  window.resize(1000, 400);
  windowprobe::Probe probe(&window, options, [&window](int height) { window.resize(1000, height); });
  window.show();
  return app.exec();
}
