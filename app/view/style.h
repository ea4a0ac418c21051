// How the interface draws text and symbols by role, the way a Mac app names
// them: colours (primary, secondary, green, orange) and fonts (body, body
// medium, large title, title, callout, caption). Colours come from the
// widget's palette, so they suit a light and a dark theme; font sizes are the
// Mac's sizes for each role (body 13 points) scaled to the application font.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace qv::style {

enum class Colour { Primary, Secondary, Green, Orange };
enum class Font { Body, BodyMedium, LargeTitleBold, TitleBold, Callout, Caption };

// The colour of a role on a palette: secondary is the text colour half way
// to the window colour; green and orange have a light and a dark variant.
QColor colour(Colour role, const QPalette& palette);
// The user's accent colour: the system's where it has one (a Mac's), else
// the palette's highlight. Text on it is white.
QColor accent(const QPalette& palette);
// A hairline between two areas (the sidebar's edge).
QColor separator(const QPalette& palette);
// The font of a role, derived from `base` (the application font).
QFont font(Font role, const QFont& base);

// Gives the widget the role's text colour (its foreground) and remembers the
// role for `restyle`.
void setColour(QWidget* widget, Colour role);
// The role given by `setColour`; Primary when none was given.
Colour colourOf(const QWidget* widget);
// Gives the widget the role's font, from the application font.
void setFont(QWidget* widget, Font role);

// Applies the colour roles of `root` and its descendants again, for their
// current palettes (after a theme change).
void restyle(QWidget* root);

}  // namespace qv::style
