#include "vpn_model.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QPointer>
#include <QTimer>
#include <utility>

#include "status_presentation.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr auto kExceptionInterval = 30s;  // refresh asks for the list when the last ask is older
constexpr auto kIPCheckInterval = 60s;    // automatic diagnosis at most this often
constexpr int kRefreshIntervalMs = 3000;

const QString kChecking = QStringLiteral("Проверка состояния…");
const QString kNotInstalled = QStringLiteral("Системный помощник не установлен. Откройте инструкцию установки.");
const QString kUnreachable = QStringLiteral("Помощник недоступен: ");
const QString kAlreadyUp = QStringLiteral("Туннель уже запущен. Можно отключить его перед новым подключением.");
const QString kUnconfirmed = QStringLiteral("Состояние туннеля не подтверждено. Обновите статус.");
const QString kPreCheckFailed = QStringLiteral("Не удалось проверить помощник. Нажмите «Обновить статус».");
const QString kConnecting = QStringLiteral("Подключение…");
const QString kDisconnecting = QStringLiteral("Отключение…");
const QString kSwitchingOn = QStringLiteral("Включение Kill Switch…");
const QString kSwitchingOff = QStringLiteral("Выключение Kill Switch…");
const QString kKillSwitchOn = QStringLiteral("killswitch on");
const QString kKillSwitchOff = QStringLiteral("killswitch off");
const QString kSiteSaved =
    QStringLiteral("Сайт сохранён. Маршрут появится после подключения и успешного DNS-запроса.");

// What the message says while an action runs.
QString actionMessage(const QString& action) {
  if (action == QStringLiteral("connect")) return kConnecting;
  if (action == kKillSwitchOn) return kSwitchingOn;
  if (action == kKillSwitchOff) return kSwitchingOff;
  return kDisconnecting;
}

}  // namespace

VPNModel::VPNModel(QString helperPath, VPNModelOptions options, QObject* parent)
    : QObject(parent),
      helperPath_(std::move(helperPath)),
      options_(std::move(options)),
      log_(ActivityLog::pathUnder(options_.homeDir), options_.wallNow),
      message_(kChecking),
      preferences_(new Preferences(options_.settingsFile, this)) {
  // Every status, whoever asked for it, continues or breaks the rates.
  connect(this, &VPNModel::statusChanged, this, [this] {
    traffic_.add(options_.now(), status_);
    emit trafficChanged();
    decideLaunchConnect();
  });
  refresh();
  refreshExceptions();
  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshIntervalMs);
  timer_->setSingleShot(false);
  // Each tick posts the refresh as its own task; a tick after the model is
  // gone does nothing (the model is the connection's context).
  connect(timer_, &QTimer::timeout, this,
          [this] { QMetaObject::invokeMethod(this, &VPNModel::refresh, Qt::QueuedConnection); });
  timer_->start();
}

VPNModel::~VPNModel() = default;

QString VPNModel::label() const { return statusLabel(status_); }
QString VPNModel::symbol() const { return statusSymbol(status_); }
std::optional<QString> VPNModel::primaryAction() const { return qv::primaryAction(status_); }
bool VPNModel::killSwitch() const { return status_ && status_->killSwitch.value_or(false); }
QString VPNModel::blocked() const { return blockText(status_); }
QString VPNModel::waiting() const { return status_ ? status_->waiting.value_or(QString()) : QString(); }
QString VPNModel::helperHint() const {
  return !status_ && message_.startsWith(kUnreachable) ? QString::fromUtf8(kBackgroundHint) : QString();
}
bool VPNModel::liftBlockOffered() const { return qv::liftBlockOffered(status_); }

void VPNModel::invoke(const QStringList& arguments, HelperCompletion completion) {
  runHelper(helperPath_, arguments, std::move(completion));
}

void VPNModel::record(const QString& message) { log_.record(message); }

bool VPNModel::helperIsExecutable() const {
  const QByteArray path = QFile::encodeName(helperPath_);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.constData(), X_OK) == 0;
}

// ---- Status refresh -------------------------------------------------------

void VPNModel::refresh() {
  assign(installed_, helperIsExecutable(), &VPNModel::installedChanged);
  if (!installed_) {
    assign(status_, std::optional<VPNStatus>(), &VPNModel::statusChanged);
    assign(message_, kNotInstalled, &VPNModel::messageChanged);
    return;
  }
  if (!lastExceptionCheck_ || options_.now() - *lastExceptionCheck_ > kExceptionInterval) refreshExceptions();
  invoke({QStringLiteral("status")}, [self = QPointer<VPNModel>(this)](const QString& text, int exitStatus) {
    if (self) self->statusCompleted(text, exitStatus);
  });
}

void VPNModel::statusCompleted(const QString& text, int exitStatus) {
  if (auto decoded = decodeVPNStatus(text)) {
    const bool connected = decoded->status == QStringLiteral("connected");
    const QString message = decoded->error.value_or(lastActionError_);
    assign(status_, std::optional<VPNStatus>(std::move(*decoded)), &VPNModel::statusChanged);
    assign(message_, message, &VPNModel::messageChanged);
    if (connected) {
      if (!externalIP_) checkExternalIP(false);
      return;
    }
    assign(externalIP_, std::optional<QString>(), &VPNModel::externalIPChanged);
    lastIPCheck_.reset();
    return;
  }
  if (exitStatus == 0) return;
  assign(status_, std::optional<VPNStatus>(), &VPNModel::statusChanged);
  assign(message_, kUnreachable + text.trimmed(), &VPNModel::messageChanged);
}

void VPNModel::decideLaunchConnect() {
  if (launchDecided_) return;
  launchDecided_ = true;
  if (!preferences_->connectAtLaunch() || primaryAction() != QStringLiteral("connect")) return;
  // At once, from the status's own notification: what else the status
  // completion sets does not touch the connect's state (its pre-check runs
  // in the background, busy is set first).
  performAs(QStringLiteral("connect"), true);
}

void VPNModel::refreshExceptions() {
  if (!installed_) return;
  lastExceptionCheck_ = options_.now();
  invoke({QStringLiteral("exclude"), QStringLiteral("list")},
         [self = QPointer<VPNModel>(this)](const QString& text, int exitStatus) {
           if (!self || exitStatus != 0) return;
           if (auto decoded = decodeVPNStatus(text)) {
             self->assign(self->exceptions_, decoded->exceptions.value_or(QList<SiteException>()),
                          &VPNModel::exceptionsChanged);
           }
         });
}

void VPNModel::checkExternalIP(bool force) {
  if (!status_ || status_->status != QStringLiteral("connected")) return;
  const Instant now = options_.now();
  if (!force && lastIPCheck_ && now - *lastIPCheck_ <= kIPCheckInterval) return;
  lastIPCheck_ = now;
  invoke({QStringLiteral("diagnose")}, [self = QPointer<VPNModel>(this)](const QString& text, int) {
    if (!self) return;
    if (auto decoded = decodeVPNStatus(text)) {
      self->assign(self->externalIP_, decoded->externalIP, &VPNModel::externalIPChanged);
      self->assign(self->diagnosticMessage_, decoded->diagnosticError.value_or(QString()),
                   &VPNModel::diagnosticMessageChanged);
    }
  });
}

// ---- Tunnel actions -------------------------------------------------------

void VPNModel::perform(const QString& action) { performAs(action, false); }

void VPNModel::performAs(const QString& action, bool atLaunch) {
  if (busy_ || !installed_) return;
  actionAtLaunch_ = atLaunch;
  emit actionStarted(action);
  if (action != QStringLiteral("connect")) {
    executeAction(action, {action});
    return;
  }
  // Connect only when a fresh status confirms the tunnel is down.
  assign(busy_, true, &VPNModel::busyChanged);
  invoke({QStringLiteral("status")},
         [self = QPointer<VPNModel>(this), action](const QString& text, int exitStatus) {
           if (self) self->preCheckCompleted(action, text, exitStatus);
         });
}

void VPNModel::preCheckCompleted(const QString& action, const QString& text, int exitStatus) {
  if (exitStatus == 0) {
    if (auto decoded = decodeVPNStatus(text)) {
      assign(status_, std::optional<VPNStatus>(std::move(*decoded)), &VPNModel::statusChanged);
      const auto offered = primaryAction();
      if (offered == QStringLiteral("connect")) {
        executeAction(action, {action});  // stays busy
        return;
      }
      assign(busy_, false, &VPNModel::busyChanged);
      assign(message_, offered == QStringLiteral("disconnect") ? kAlreadyUp : kUnconfirmed,
             &VPNModel::messageChanged);
      emit actionFinished(action, false, message_);
      return;
    }
  }
  assign(busy_, false, &VPNModel::busyChanged);
  assign(message_, kPreCheckFailed, &VPNModel::messageChanged);
  emit actionFinished(action, false, message_);
  refresh();
}

void VPNModel::setKillSwitch(bool on) {
  if (busy_ || !installed_) return;
  const QString action = on ? kKillSwitchOn : kKillSwitchOff;
  actionAtLaunch_ = false;
  emit actionStarted(action);
  executeAction(action, action.split(QLatin1Char(' ')));
}

void VPNModel::executeAction(const QString& action, const QStringList& arguments) {
  assign(busy_, true, &VPNModel::busyChanged);
  assign(lastActionError_, QString(), &VPNModel::lastActionErrorChanged);
  assign(message_, actionMessage(action), &VPNModel::messageChanged);
  record(QStringLiteral("Команда: ") + action);
  invoke(arguments, [self = QPointer<VPNModel>(this), action](const QString& text, int exitStatus) {
    if (self) self->actionCompleted(action, text, exitStatus);
  });
}

void VPNModel::actionCompleted(const QString& action, const QString& text, int exitStatus) {
  if (exitStatus == 0 && (action == kKillSwitchOn || action == kKillSwitchOff)) {
    // The switch's answer is the status with the new setting; taken before
    // busy ends, so a view never sees the old setting as the outcome.
    if (auto decoded = decodeVPNStatus(text)) {
      assign(status_, std::optional<VPNStatus>(std::move(*decoded)), &VPNModel::statusChanged);
    }
  }
  assign(busy_, false, &VPNModel::busyChanged);
  if (exitStatus != 0) {
    // The helper's own message when it sent one; otherwise its raw output
    // (trimmed only when it is not an answer at all).
    QString error;
    if (auto decoded = decodeVPNStatus(text)) {
      error = decoded->error.value_or(text);
    } else {
      error = text.trimmed();
    }
    assign(lastActionError_, error, &VPNModel::lastActionErrorChanged);
    assign(message_, lastActionError_, &VPNModel::messageChanged);
    record(QStringLiteral("Ошибка ") + action + QStringLiteral(": ") + lastActionError_);
  } else {
    record(QStringLiteral("Команда ") + action + QStringLiteral(" завершилась успешно"));
  }
  emit actionFinished(action, exitStatus == 0, exitStatus == 0 ? QString() : lastActionError_);
  refresh();
}

// ---- Site exceptions ------------------------------------------------------

void VPNModel::updateException(const QString& action, const QString& domain) {
  assign(exceptionBusy_, true, &VPNModel::exceptionBusyChanged);
  assign(exceptionMessage_, QString(), &VPNModel::exceptionMessageChanged);
  invoke({QStringLiteral("exclude"), action, domain},
         [self = QPointer<VPNModel>(this), action, domain](const QString& text, int exitStatus) {
           if (self) self->exceptionCompleted(action, domain, text, exitStatus);
         });
}

void VPNModel::exceptionCompleted(const QString& action, const QString& domain, const QString& text,
                                  int exitStatus) {
  assign(exceptionBusy_, false, &VPNModel::exceptionBusyChanged);
  if (auto decoded = decodeVPNStatus(text)) {
    if (decoded->exceptions) assign(exceptions_, *decoded->exceptions, &VPNModel::exceptionsChanged);
    assign(exceptionMessage_, decoded->error.value_or(QString()), &VPNModel::exceptionMessageChanged);
    if (decoded->exceptions) {
      // The helper stores names in lower case; only that is undone here.
      const QString wanted = domain.toLower();
      for (const auto& entry : *decoded->exceptions) {
        if (entry.domain != wanted) continue;
        if (!entry.active) {
          assign(exceptionMessage_, entry.error.value_or(kSiteSaved), &VPNModel::exceptionMessageChanged);
        }
        break;
      }
    }
  } else if (exitStatus != 0) {
    assign(exceptionMessage_, text.trimmed(), &VPNModel::exceptionMessageChanged);
  }
  record(QStringLiteral("Исключение сайта: ") + action + QStringLiteral(", результат ") +
         (exitStatus == 0 ? QStringLiteral("успех") : QStringLiteral("ошибка")));
  refreshExceptions();
}

}  // namespace qv
