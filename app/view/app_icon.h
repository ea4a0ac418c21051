// The app's icon for a Mac bundle: an SVG drawing rendered at the sizes a
// Mac uses (16 to 1024 pixels) and packed as an .icns file, whose entries
// are PNG images ("icp4" 16, "icp5" 32, "icp6" 64, "ic07" 128, "ic08" 256,
// "ic09" 512, "ic10" 1024). Needs a QGuiApplication.
#pragma once

#include <QByteArray>
#include <QString>

namespace qv::icns {

// The .icns bytes; empty when the SVG cannot be read or rendered.
QByteArray fromSvg(const QString& svgPath);

}  // namespace qv::icns
