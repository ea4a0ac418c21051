// quorvane_make_icns SVG OUT: writes the app icon drawn in SVG as the .icns
// file OUT (see app_icon.h). Run at build time for the Mac bundle.
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

#include "app_icon.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");  // a build step: no display
  QGuiApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvane_make_icns SVG OUT\n");
    return 2;
  }
  const QByteArray icns = qv::icns::fromSvg(QString::fromLocal8Bit(argv[1]));
  if (icns.isEmpty()) {
    std::fprintf(stderr, "quorvane_make_icns: cannot render %s\n", argv[1]);
    return 1;
  }
  QFile out(QString::fromLocal8Bit(argv[2]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(icns) != icns.size()) {
    std::fprintf(stderr, "quorvane_make_icns: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
