// VPNModel: the app's one model object, shared by the window and the
// menu-bar extra. It learns everything by running the helper executable
// (`invoke`) and reading its printed answer (`decodeVPNStatus`):
//
// - `refresh` re-checks that the helper is installed and asks for status;
//   a 3-second timer runs it for the life of the model. It also asks for the
//   exception list when the last ask started more than 30 seconds ago, and
//   on a "connected" status with no known external address it asks for a
//   diagnosis, at most once a minute; leaving "connected" forgets the address.
// - `perform` connects (after a status check that the tunnel is really down)
//   or disconnects; `setKillSwitch` turns the kill switch on or off (the
//   action "killswitch on" or "killswitch off", run like a tunnel action);
//   `updateException` adds or removes a site. They write one line to the
//   activity log for the start and the outcome of an action and for the
//   outcome of a site edit.
// - With the user's choice "connect at launch" (Preferences), the first
//   status the model takes after it is made decides once: when it offers
//   "connect" (an explicit "disconnected" with no sign of a tunnel) the
//   model runs `perform("connect")`, just as the connect button does,
//   with its fresh status check, its busy flag, its messages and its
//   actionStarted/actionFinished; any other first status (connected,
//   connecting, reconnecting, error, no state, the helper missing or not
//   answering) connects nothing. Never again in the model's life: no
//   retry, whatever the outcome. A status the model does not take (output
//   that is no answer, with exit status 0) is none.
// - While the helper cannot be reached (its output is no answer and it
//   failed: `message` is "Помощник недоступен: " with its text),
//   `helperHint` is kBackgroundHint: macOS 13 and later may have switched
//   the helper's background job off. Empty otherwise.
//
// Every observable property notifies on every assignment, even when the
// value does not change. The model, its completions and its signals live on
// the main thread; completions hold the model weakly and do nothing once it
// is gone.
#pragma once

#include <QDir>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include "activity_log.h"
#include "helper_process.h"
#include "preferences.h"
#include "traffic_series.h"
#include "vpn_status.h"

class QTimer;

namespace qv {

// Where the installer puts the helper. Fixed: never looked up on a path.
inline constexpr char kHelperPath[] = "/Library/Application Support/Quorvane/bin/quorvane";

// What the model takes from its surroundings; tests replace these.
struct VPNModelOptions {
  using Instant = std::chrono::steady_clock::time_point;

  QString homeDir = QDir::homePath();  // the activity log lives under it
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };  // the 30 s and 60 s stamps
  ActivityLog::WallClock wallNow = &QDateTime::currentDateTimeUtc;  // for log lines
  // The user's choices (Preferences): an INI file; empty for the app's own
  // settings.
  QString settingsFile;
};

// Where to look while the helper cannot be reached.
inline constexpr char kBackgroundHint[] =
    "На macOS 13 и новее проверьте, что фоновая служба Quorvane разрешена: "
    "Системные настройки → Основные → Объекты входа → Разрешить в фоне.";

class VPNModel : public QObject {
  Q_OBJECT
  // Observable state.
  Q_PROPERTY(std::optional<qv::VPNStatus> status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(bool installed READ installed NOTIFY installedChanged)
  Q_PROPERTY(std::optional<QString> externalIP READ externalIP NOTIFY externalIPChanged)
  Q_PROPERTY(QString diagnosticMessage READ diagnosticMessage NOTIFY diagnosticMessageChanged)
  Q_PROPERTY(QString lastActionError READ lastActionError NOTIFY lastActionErrorChanged)
  Q_PROPERTY(QList<qv::SiteException> exceptions READ exceptions NOTIFY exceptionsChanged)
  Q_PROPERTY(QString exceptionMessage READ exceptionMessage NOTIFY exceptionMessageChanged)
  Q_PROPERTY(bool exceptionBusy READ exceptionBusy NOTIFY exceptionBusyChanged)
  // Derived from `status` on every read.
  Q_PROPERTY(QString label READ label NOTIFY statusChanged)
  Q_PROPERTY(QString symbol READ symbol NOTIFY statusChanged)
  Q_PROPERTY(std::optional<QString> primaryAction READ primaryAction NOTIFY statusChanged)
  Q_PROPERTY(bool killSwitch READ killSwitch NOTIFY statusChanged)
  Q_PROPERTY(QString blocked READ blocked NOTIFY statusChanged)
  Q_PROPERTY(QString helperHint READ helperHint NOTIFY messageChanged)
  Q_PROPERTY(bool liftBlockOffered READ liftBlockOffered NOTIFY statusChanged)

 public:
  using Instant = VPNModelOptions::Instant;

  // Sets the initial state, runs `refresh` and `refreshExceptions`, and
  // starts the 3-second timer.
  explicit VPNModel(QString helperPath = QString::fromUtf8(kHelperPath), VPNModelOptions options = {},
                    QObject* parent = nullptr);
  ~VPNModel() override;

  const std::optional<VPNStatus>& status() const { return status_; }
  const QString& message() const { return message_; }
  bool busy() const { return busy_; }
  bool installed() const { return installed_; }
  const std::optional<QString>& externalIP() const { return externalIP_; }
  const QString& diagnosticMessage() const { return diagnosticMessage_; }
  const QString& lastActionError() const { return lastActionError_; }
  const QList<SiteException>& exceptions() const { return exceptions_; }
  const QString& exceptionMessage() const { return exceptionMessage_; }
  bool exceptionBusy() const { return exceptionBusy_; }

  QString label() const;
  QString symbol() const;
  std::optional<QString> primaryAction() const;
  // Whether the last status says the kill switch is on, and the sentence it
  // gives while it holds the traffic back, or while a block it recorded is
  // no longer held by pf (empty otherwise; see blockText).
  bool killSwitch() const;
  QString blocked() const;
  // Why the tunnel waits for the network to change (the server does not
  // answer on the one the Mac moved to); empty when it does not.
  QString waiting() const;
  QString helperHint() const;
  // The kill switch holds the traffic back while the tunnel is not up: the
  // disconnect that lifts it is on offer.
  bool liftBlockOffered() const;

  // When the last external-address check and exception-list query started;
  // empty for the distant past.
  std::optional<Instant> lastIPCheck() const { return lastIPCheck_; }
  std::optional<Instant> lastExceptionCheck() const { return lastExceptionCheck_; }
  QTimer* timer() const { return timer_; }
  // The model's clocks (the tests' fake ones in tests).
  Instant now() const { return options_.now(); }
  QDateTime wallNow() const { return options_.wallNow(); }
  // The tunnel's receive and send rates, from every status (trafficChanged
  // after each).
  const TrafficSeries& traffic() const { return traffic_; }
  QUrl logURL() const { return QUrl::fromLocalFile(log_.path()); }
  const QString& helperPath() const { return helperPath_; }
  // The user's choices, shared by every window.
  Preferences& preferences() const { return *preferences_; }
  // Whether the tunnel action started last is the connect at launch, not
  // one the user started (read it from actionStarted on).
  bool actionAtLaunch() const { return actionAtLaunch_; }

  // Runs the helper with `arguments`; see helper_process.h.
  void invoke(const QStringList& arguments, HelperCompletion completion);
  // Appends one line to the activity log; never fails.
  void record(const QString& message);

 public slots:
  void refresh();
  void refreshExceptions();
  // Asks for a diagnosis while connected; without `force` at most once every
  // 60 seconds.
  void checkExternalIP(bool force);
  // "connect" (checked against a fresh status first) or any other action
  // word, passed to the helper as it is. Ignored while busy or not installed.
  void perform(const QString& action);
  // Runs "killswitch on" or "killswitch off" as an action: busy, logged, its
  // error shown like a tunnel action's, a refresh after it. The status the
  // helper prints on success is taken at once, so the switch does not show
  // its old state until the refresh. Ignored while busy or not installed.
  void setKillSwitch(bool on);
  // "add" or "remove" with the domain as typed (trimmed by the view).
  void updateException(const QString& action, const QString& domain);

 signals:
  void statusChanged();
  void messageChanged();
  void busyChanged();
  void installedChanged();
  void externalIPChanged();
  void diagnosticMessageChanged();
  void lastActionErrorChanged();
  void exceptionsChanged();
  void exceptionMessageChanged();
  void exceptionBusyChanged();
  void trafficChanged();
  // A tunnel action the user asked for starts, and how it ended.
  void actionStarted(const QString& action);
  void actionFinished(const QString& action, bool succeeded, const QString& error);

 private:
  template <typename T>
  void assign(T& field, T value, void (VPNModel::*changed)()) {
    field = std::move(value);
    emit(this->*changed)();
  }

  bool helperIsExecutable() const;
  void performAs(const QString& action, bool atLaunch);
  // The first status taken decides the connect at launch.
  void decideLaunchConnect();
  void executeAction(const QString& action, const QStringList& arguments);
  void statusCompleted(const QString& text, int exitStatus);
  void preCheckCompleted(const QString& action, const QString& text, int exitStatus);
  void actionCompleted(const QString& action, const QString& text, int exitStatus);
  void exceptionCompleted(const QString& action, const QString& domain, const QString& text, int exitStatus);

  const QString helperPath_;
  const VPNModelOptions options_;
  const ActivityLog log_;

  std::optional<VPNStatus> status_;
  QString message_;
  bool busy_ = false;
  bool installed_ = true;
  std::optional<QString> externalIP_;
  QString diagnosticMessage_;
  QString lastActionError_;
  QList<SiteException> exceptions_;
  QString exceptionMessage_;
  bool exceptionBusy_ = false;

  std::optional<Instant> lastIPCheck_;
  std::optional<Instant> lastExceptionCheck_;
  QTimer* timer_ = nullptr;
  TrafficSeries traffic_;
  Preferences* preferences_;
  bool launchDecided_ = false;
  bool actionAtLaunch_ = false;
};

}  // namespace qv
