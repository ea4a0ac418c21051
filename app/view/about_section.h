// The about section: the app's name, what it is for, where its status comes
// from, and a link that opens the installation guide beside the helper
// ("/Library/Application Support/Quorvane/SETUP_MAC.md") with the user's
// default application for it. A stack pinned to the top-leading corner,
// 12 points apart, padded by 30. Reads nothing from the model.
#pragma once

#include <QLabel>
#include <QUrl>
#include <QWidget>

#include "url_opener.h"

namespace qv {

class AboutSection : public QWidget {
  Q_OBJECT
 public:
  explicit AboutSection(UrlOpener openUrl, QWidget* parent = nullptr);

  static constexpr int kSpacing = 12;
  static constexpr int kPadding = 30;
  // The guide, as a local file address.
  static QUrl guideURL();

  // Room for the line that says what the app is for, unbroken, so that a
  // window opened at its asked-for size does not wrap it.
  QSize sizeHint() const override;

 private:
  UrlOpener openUrl_;
  QLabel* purpose_;
};

}  // namespace qv
