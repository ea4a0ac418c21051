// The symbols the interface names the way a Mac names its system symbols:
// "lock.shield", "lock.shield.fill", "waveform.path.ecg", "gearshape",
// "arrow.triangle.branch" and "info.circle". Each is our own SVG drawing in
// the resource folder ":/symbols", black on transparent, so the menu-bar icon
// can be a mask (template) image that the desktop tints, and every other use
// paints it in one colour.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace qv::symbols {

// The six names, in the order above.
QStringList names();
// ":/symbols/<name>.svg"; empty for a name that is not one of the six.
QString resourcePath(const QString& name);

// The symbol as a mask icon (QIcon::isMask), scalable; a null icon for an
// unknown name.
QIcon templateIcon(const QString& name);
// The symbol painted in `colour` on a transparent square of `logicalSize`
// device-independent pixels at `devicePixelRatio`; a null pixmap for an
// unknown name.
QPixmap pixmap(const QString& name, int logicalSize, const QColor& colour, qreal devicePixelRatio = 1.0);
// An icon for a list row: `normal` colour, and `selected` on a selected row.
QIcon tintedIcon(const QString& name, int logicalSize, const QColor& normal, const QColor& selected,
                 qreal devicePixelRatio = 1.0);

}  // namespace qv::symbols
