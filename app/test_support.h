// Test support for the app model: the fake helper program driven by a
// script the test writes (see fake_helper.cc), a temporary home folder, a
// settable clock, and waiting until every helper run has completed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

#include "vpn_model.h"

namespace qv::test {

struct Answer {
  QByteArray out;      // standard output
  QByteArray err;      // standard error
  int exit = 0;
  QString gate;        // the run waits until this file exists
  int delayMs = 0;
  int repeat = 1;      // both streams written this many times
  int signal = 0;      // end by this signal instead of exiting
};

class FakeHelper {
 public:
  // Installs the fake as "<temp>/bin/quorvane" (a link to the built program)
  // and points QUORVANE_FAKE_HELPER_SCRIPT at a fresh script.
  FakeHelper();
  ~FakeHelper();

  QString path() const { return dir_.filePath(QStringLiteral("bin/quorvane")); }
  QString home() const { return dir_.filePath(QStringLiteral("home")); }
  QString logPath() const { return home() + QStringLiteral("/Library/Logs/Quorvane/app.log"); }
  QString file(const QString& name) const { return dir_.filePath(name); }

  // The answer to the arguments joined by spaces ("exclude list").
  void answer(const QString& args, const Answer& a);
  // Standard output only.
  void answer(const QString& args, const QByteArray& out, int exit = 0) {
    Answer a;
    a.out = out;
    a.exit = exit;
    answer(args, a);
  }
  void forget(const QString& args);

  void uninstall();  // removes the link: the helper is no longer there
  void install();

  // A gate file path; runs answering with it wait until `open`.
  QString gate(const QString& name) const { return file(QStringLiteral("gate-") + name); }
  void open(const QString& gatePath);

  // Each run so far, its arguments joined by spaces, in start order.
  QStringList calls() const;
  int count(const QString& args) const { return static_cast<int>(calls().count(args)); }
  void clearCalls();

  QStringList logLines() const;  // the activity log, without time stamps

 private:
  void write() const;

  QTemporaryDir dir_;
  QByteArray answers_;  // JSON object text
};

// A clock the test moves by hand.
struct FakeClock {
  VPNModelOptions::Instant t = VPNModelOptions::Instant{} + std::chrono::hours(1);
  void advance(std::chrono::seconds s) { t += s; }
};

// Records the value of each observable property every time it notifies, so
// a test can check the sequence of states the views would have seen.
class Recorder {
 public:
  explicit Recorder(const VPNModel& model);
  // The values after each notification of one property, in order.
  QStringList values(const QString& property) const;
  void clear() { events_.clear(); }

  // How the values are written: absent optionals as "<absent>", a status as
  // its state word (or "<no state>"), a list of sites as "domain:active"
  // items joined by ",".
  static QString show(const std::optional<QString>& s);
  static QString show(const std::optional<VPNStatus>& s);
  static QString show(const QList<SiteException>& list);

 private:
  QList<QPair<QString, QString>> events_;
};

// A model on the fake helper and clock, its timer stopped so only the test
// starts refreshes; its settings (Preferences) in `settingsFile`, by
// default a file beside the fake helper, so that a model made again on the
// same helper reads what the one before it kept.
std::unique_ptr<VPNModel> makeModel(const FakeHelper& helper, FakeClock& clock,
                                    const QString& settingsFile = QString());

// Waits until every helper run has delivered its completion.
[[nodiscard]] bool settle(int timeoutMs = 20000);

}  // namespace qv::test
