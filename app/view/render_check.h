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

// Whether a widget scrolled out of a scroll area's view counts as clipped:
// for a screenshot it does (it is not in the picture); in a small window it
// does not, as long as it is only out of view vertically, where the area
// scrolls.
enum class Scrolled { Clipped, Reachable };

// The clipped texts and controls inside `part`, as "objectName: why".
QStringList clipped(QWidget* part, Scrolled scrolled = Scrolled::Clipped);
// Whether the region of `image` (a grab of `window`) covered by `part` is
// blank.
bool blank(QWidget* window, QWidget* part, const QImage& image);
// Both checks; empty when the render looks complete.
QStringList problems(QWidget* window, QWidget* part, const QImage& image, Scrolled scrolled = Scrolled::Clipped);

}  // namespace qv::render
