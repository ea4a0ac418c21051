// Whether a rendered window looks complete, for the screenshot test and the
// demo's screenshots: a part that is blank (next to no pixel differs from its
// background), or a visible text or control that is clipped (cut off by the
// window or by any widget around it, such as a scroll area's viewport, or
// smaller than its text needs) is a problem.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

class QWidget;

namespace qv::render {

// The clipped texts and controls inside `part`, as "objectName: why".
QStringList clipped(QWidget* part);
// Whether the region of `image` (a grab of `window`) covered by `part` is
// blank.
bool blank(QWidget* window, QWidget* part, const QImage& image);
// Both checks; empty when the render looks complete.
QStringList problems(QWidget* window, QWidget* part, const QImage& image);

}  // namespace qv::render
