/*
 * Turns colour and font roles into concrete colours and fonts, and puts them on widgets.
 * `setColour` stores the role on the widget as a dynamic property and then writes the matching
 * colour into its palette. After a theme change `restyle` looks for that property on a widget tree
 * and works the colours out afresh; widgets without it are left alone. Fonts leave no such mark,
 * so `restyle` does not touch them.
 */
#include "style.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

#include "desktop_platform.h"

namespace qv::style {
namespace {

constexpr char kColourProperty[] = "qvColourRole";
constexpr qreal kMacBodyPoints = 13.0;

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// `share` is the weight of `b`: 0 gives `a`, 1 gives `b`. Alpha is not carried over, so the result
// is opaque.
QColor mix(const QColor& a, const QColor& b, qreal share) {
  return QColor::fromRgbF(a.redF() * (1 - share) + b.redF() * share, a.greenF() * (1 - share) + b.greenF() * share,
                          a.blueF() * (1 - share) + b.blueF() * share);
}

// The colour is worked out from the palette the widget would inherit, never
// from its own (which holds the colour set last time).
void applyColour(QWidget* widget, Colour role) {
  // With the widget's own palette a Secondary label would fade at each call: black on white
  // becomes half grey, then three quarters of the way to white.
  const QPalette inherited =
      widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
  const QColor c = colour(role, inherited);
  QPalette palette = widget->palette();
  // The Disabled group is left as it was, so a disabled widget keeps its theme's dimmed text.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, c);
    palette.setColor(group, QPalette::Text, c);
    palette.setColor(group, QPalette::ButtonText, c);
  }
  widget->setPalette(palette);
}

}  // namespace

QColor colour(Colour role, const QPalette& palette) {
  const bool dark = isDark(palette);
  switch (role) {
    case Colour::Primary:
      return palette.color(QPalette::WindowText);
    case Colour::Secondary:
      return mix(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.5);
    case Colour::Green:
      return dark ? QColor(48, 209, 88) : QColor(30, 150, 60);
    case Colour::Orange:
      return dark ? QColor(255, 159, 10) : QColor(214, 110, 0);
  }
  // Reached only by a value outside the enum, which the cast from an int in `colourOf` could
  // produce.
  return palette.color(QPalette::WindowText);
}

QColor accent(const QPalette& palette) {
  if (auto system = platform::systemAccentColour()) return *system;
  // The Active group is named so that the accent stays the same when the palette's current group
  // is the inactive one.
  return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor separator(const QPalette& palette) {
  // Black text on a white window gives a light grey of about 224; a dark window takes a larger
  // share of the text colour.
  return mix(palette.color(QPalette::Window), palette.color(QPalette::WindowText), isDark(palette) ? 0.2 : 0.12);
}

QFont font(Font role, const QFont& base) {
  QFont f = base;
  // A font sized in pixels reports a point size of -1; the Mac's body size then stands in for it.
  const qreal body = base.pointSizeF() > 0 ? base.pointSizeF() : kMacBodyPoints;
  // With a 10 point base, LargeTitleBold becomes 10 * 26 / 13 = 20 points and Caption about 7.7.
  auto sized = [&](qreal macPoints) { f.setPointSizeF(body * macPoints / kMacBodyPoints); };
  switch (role) {
    case Font::Body:
      break;
    case Font::BodyMedium:
      f.setWeight(QFont::Medium);
      break;
    case Font::LargeTitleBold:
      sized(26);
      f.setWeight(QFont::Bold);
      break;
    case Font::TitleBold:
      sized(22);
      f.setWeight(QFont::Bold);
      break;
    case Font::Callout:
      sized(12);
      break;
    case Font::Caption:
      sized(10);
      break;
  }
  return f;
}

void setColour(QWidget* widget, Colour role) {
  widget->setProperty(kColourProperty, static_cast<int>(role));
  applyColour(widget, role);
}

Colour colourOf(const QWidget* widget) {
  const QVariant v = widget->property(kColourProperty);
  return v.isValid() ? static_cast<Colour>(v.toInt()) : Colour::Primary;
}

void setFont(QWidget* widget, Font role) { widget->setFont(font(role, QApplication::font())); }

void restyle(QWidget* root) {
  auto visit = [](QWidget* w) {
    if (w->property(kColourProperty).isValid()) applyColour(w, colourOf(w));
  };
  // The root goes first because its children work out their colours from the palette they inherit
  // from it.
  visit(root);
  for (QWidget* w : root->findChildren<QWidget*>()) visit(w);
}

}  // namespace qv::style
