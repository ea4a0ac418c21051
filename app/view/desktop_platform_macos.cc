// macOS: Foundation's byte-count formatter, AppKit's accent colour, the
// Dock's reopen gesture, the process activity that keeps App Nap away,
// notices through the UserNotifications framework, and the login item
// through ServiceManagement (macOS 13 and later) or a LaunchAgent of the
// user's (macOS 11 and 12, login_entry.h). Objective-C objects are
// reached through the runtime's C functions, so that this stays a C++ file;
// the completion handlers the system calls are blocks (clang's extension of
// C++, on by default for Apple's platforms).
#include <objc/message.h>
#include <objc/runtime.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QMetaObject>
#include <QUuid>
#include <cstdint>
#include <utility>

#include "desktop_platform.h"
#include "login_entry.h"

// The runtime's autorelease pools, exported by libobjc for code without
// Objective-C syntax.
extern "C" void* objc_autoreleasePoolPush(void);
extern "C" void objc_autoreleasePoolPop(void* pool);

namespace qv::platform {
namespace {

// Sends a message: objc_msgSend called through the method's own type.
template <class R, class... A>
R send(id receiver, const char* selector, A... args) {
  using Method = R (*)(id, SEL, A...);
  return reinterpret_cast<Method>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}

id classNamed(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

// Objects handed back autoreleased are freed when the pool goes.
class AutoreleasePool {
 public:
  AutoreleasePool() : pool_(objc_autoreleasePoolPush()) {}
  ~AutoreleasePool() { objc_autoreleasePoolPop(pool_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* pool_;
};

constexpr long kCountStyleFile = 0;  // NSByteCountFormatterCountStyleFile

using NSUInteger = unsigned long;

// NSActivityUserInitiatedAllowingIdleSystemSleep: NSActivityUserInitiated
// (0x00FFFFFF with NSActivityIdleSystemSleepDisabled) without
// NSActivityIdleSystemSleepDisabled (1 << 20).
constexpr std::uint64_t kUserInitiatedAllowingIdleSleep = 0x00FFFFFFULL & ~(1ULL << 20);
// UNAuthorizationOptions.
constexpr NSUInteger kAuthorizeSound = 1 << 1;
constexpr NSUInteger kAuthorizeAlert = 1 << 2;
// UNAuthorizationStatus: NotDetermined; Denied; then Authorized,
// Provisional and Ephemeral, which all let notices through.
constexpr long kAuthorizationNotDetermined = 0;
constexpr long kAuthorizationDenied = 1;
// SMAppServiceStatus.
constexpr long kServiceEnabled = 1;
constexpr long kServiceRequiresApproval = 2;
// UNNotificationPresentationOptions (List and Banner since macOS 11).
constexpr NSUInteger kPresentSound = 1 << 1;
constexpr NSUInteger kPresentList = 1 << 3;
constexpr NSUInteger kPresentBanner = 1 << 4;

// An NSString, autoreleased.
id nsString(const QString& text) {
  return send<id, const char*>(classNamed("NSString"), "stringWithUTF8String:", text.toUtf8().constData());
}

// Runs work on the main thread: the system calls its completion handlers
// on a queue of its own.
void onMainThread(std::function<void()> work) {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
  }
}

// The activity held against App Nap, retained; main thread only.
id heldActivity = nullptr;

// ---- Notices ---------------------------------------------------------------

struct PendingNotice {
  QString title;
  QString text;
  std::function<void()> fallback;
};

// The user's answer to the one request for permission; main thread only.
enum class Permission {
  NotAsked,       // nothing known yet
  Checking,       // the centre is asked what the user chose before
  NotDetermined,  // the user was never asked: notices take the fallback
  Asking,         // the user is asked (or the system answers for them)
  Granted,
  Refused,
};
Permission noticePermission = Permission::NotAsked;
QList<PendingNotice> awaitingPermission;  // posted while checking or asking
bool askWhenChecked = false;              // the first connect came while checking

// The app's notification centre; none for a program outside an app bundle,
// which the framework refuses with an exception that would end the app.
id notificationCenter() {
  id centerClass = classNamed("UNUserNotificationCenter");
  id bundle = send<id>(classNamed("NSBundle"), "mainBundle");
  if (centerClass == nullptr || bundle == nullptr) return nullptr;
  id identifier = send<id>(bundle, "bundleIdentifier");
  id path = send<id>(bundle, "bundlePath");
  if (identifier == nullptr || path == nullptr) return nullptr;
  if (!send<BOOL, id>(path, "hasSuffix:", nsString(QStringLiteral(".app")))) return nullptr;
  return send<id>(centerClass, "currentNotificationCenter");
}

// The centre's delegate method: a notice posted while the app is frontmost
// is shown as a banner too (without it the system only files it away).
void presentInForeground(id, SEL, id, id, void (^completion)(NSUInteger)) {
  completion(kPresentBanner | kPresentList | kPresentSound);
}

void setForegroundDelegate(id center) {
  static id delegate = nullptr;  // the centre holds its delegate weakly: kept for the app's life
  if (delegate != nullptr) return;
  Class delegateClass = objc_allocateClassPair(objc_getClass("NSObject"), "QuorvaneNoticeDelegate", 0);
  if (delegateClass == nullptr) return;
  class_addMethod(delegateClass, sel_registerName("userNotificationCenter:willPresentNotification:withCompletionHandler:"),
                  reinterpret_cast<IMP>(&presentInForeground), "v@:@@@?");
  if (Protocol* protocol = objc_getProtocol("UNUserNotificationCenterDelegate")) {
    class_addProtocol(delegateClass, protocol);
  }
  objc_registerClassPair(delegateClass);
  delegate = send<id>(send<id>(reinterpret_cast<id>(delegateClass), "alloc"), "init");
  send<void, id>(center, "setDelegate:", delegate);
}

// Hands one notice to the centre; its fallback runs when the centre fails
// it.
void deliverNotice(id center, const PendingNotice& notice) {
  AutoreleasePool pool;
  setForegroundDelegate(center);
  id contentClass = classNamed("UNMutableNotificationContent");
  id requestClass = classNamed("UNNotificationRequest");
  if (contentClass == nullptr || requestClass == nullptr) {
    notice.fallback();
    return;
  }
  id content = send<id>(send<id>(contentClass, "alloc"), "init");
  send<void, id>(content, "setTitle:", nsString(notice.title));
  send<void, id>(content, "setBody:", nsString(notice.text));
  send<void, id>(content, "setSound:", send<id>(classNamed("UNNotificationSound"), "defaultSound"));
  // No trigger: delivered at once.
  id request = send<id, id, id, id>(requestClass, "requestWithIdentifier:content:trigger:",
                                    nsString(QUuid::createUuid().toString(QUuid::WithoutBraces)), content, nullptr);
  send<void>(content, "release");
  auto* fallback = new std::function<void()>(notice.fallback);
  send<void, id, void (^)(id)>(center, "addNotificationRequest:withCompletionHandler:", request, ^(id error) {
    const bool failed = error != nullptr;
    onMainThread([fallback, failed] {
      if (failed) (*fallback)();
      delete fallback;
    });
  });
}

// The user's answer: the notices that waited for it go out.
void permissionAnswered(bool granted) {
  noticePermission = granted ? Permission::Granted : Permission::Refused;
  const QList<PendingNotice> waited = std::exchange(awaitingPermission, {});
  AutoreleasePool pool;
  id center = granted ? notificationCenter() : nullptr;
  for (const PendingNotice& notice : waited) {
    if (center != nullptr) {
      deliverNotice(center, notice);
    } else {
      notice.fallback();
    }
  }
}

// The question to the user (only the first time ever; later the system
// answers with what the user chose).
void requestPermission(id center) {
  noticePermission = Permission::Asking;
  setForegroundDelegate(center);
  send<void, NSUInteger, void (^)(BOOL, id)>(center, "requestAuthorizationWithOptions:completionHandler:",
                                             kAuthorizeAlert | kAuthorizeSound, ^(BOOL granted, id) {
                                               const bool allowed = granted;
                                               onMainThread([allowed] { permissionAnswered(allowed); });
                                             });
}

// What the user chose before, read without asking them anything.
void settingsRead(long status) {
  if (status != kAuthorizationNotDetermined) {
    permissionAnswered(status != kAuthorizationDenied);
    return;
  }
  AutoreleasePool pool;
  id center = notificationCenter();
  if (askWhenChecked && center != nullptr) {
    askWhenChecked = false;
    requestPermission(center);  // the waiting notices go out with the answer
    return;
  }
  noticePermission = Permission::NotDetermined;
  const QList<PendingNotice> waited = std::exchange(awaitingPermission, {});
  for (const PendingNotice& notice : waited) notice.fallback();
}

// ---- Login item -------------------------------------------------------------

// SMAppService.mainApp where the system has it (macOS 13 and later); null
// on macOS 11 and 12.
id mainAppService() {
  id serviceClass = classNamed("SMAppService");
  if (serviceClass == nullptr) return nullptr;
  if (!send<BOOL, SEL>(serviceClass, "respondsToSelector:", sel_registerName("mainAppService"))) return nullptr;
  return send<id>(serviceClass, "mainAppService");
}

QString qString(id text) {
  const char* utf8 = text != nullptr ? send<const char*>(text, "UTF8String") : nullptr;
  return utf8 != nullptr ? QString::fromUtf8(utf8) : QString();
}

// "<start>: <the system's reason>." as one sentence.
QString failure(const QString& start, id error) {
  QString reason = error != nullptr ? qString(send<id>(error, "localizedDescription")).trimmed() : QString();
  QString text = reason.isEmpty() ? start : start + QStringLiteral(": ") + reason;
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  return text;
}

// The path of the app's bundle; none for a program outside one.
std::optional<QString> appBundlePath() {
  id bundle = send<id>(classNamed("NSBundle"), "mainBundle");
  id path = bundle != nullptr ? send<id>(bundle, "bundlePath") : nullptr;
  if (path == nullptr || !send<BOOL, id>(path, "hasSuffix:", nsString(QStringLiteral(".app")))) return std::nullopt;
  return qString(path);
}

}  // namespace

std::optional<QString> systemByteCount(qint64 bytes) {
  AutoreleasePool pool;
  id formatterClass = classNamed("NSByteCountFormatter");
  if (formatterClass == nullptr) return std::nullopt;
  id formatter = send<id>(send<id>(formatterClass, "alloc"), "init");
  if (formatter == nullptr) return std::nullopt;
  send<void, long>(formatter, "setCountStyle:", kCountStyleFile);
  id text = send<id, long long>(formatter, "stringFromByteCount:", static_cast<long long>(bytes));
  const char* utf8 = text != nullptr ? send<const char*>(text, "UTF8String") : nullptr;
  std::optional<QString> result;
  if (utf8 != nullptr) result = QString::fromUtf8(utf8);
  send<void>(formatter, "release");
  return result;
}

std::optional<QColor> systemAccentColour() {
  AutoreleasePool pool;
  id colorClass = classNamed("NSColor");
  id spaceClass = classNamed("NSColorSpace");
  if (colorClass == nullptr || spaceClass == nullptr) return std::nullopt;
  id accent = send<id>(colorClass, "controlAccentColor");
  id srgb = send<id>(spaceClass, "sRGBColorSpace");
  id colour = accent != nullptr ? send<id, id>(accent, "colorUsingColorSpace:", srgb) : nullptr;
  if (colour == nullptr) return std::nullopt;
  double r = 0, g = 0, b = 0, a = 1;  // CGFloat is double on every 64-bit Mac
  send<void, double*, double*, double*, double*>(colour, "getRed:green:blue:alpha:", &r, &g, &b, &a);
  return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                          static_cast<float>(a));
}

void onReopenRequest(QObject* context, std::function<void()> reopen) {
  // Qt turns the Dock's reopen event into an activation, sent even when the
  // app is active already.
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, context,
                   [reopen = std::move(reopen)](Qt::ApplicationState state) {
                     if (state == Qt::ApplicationActive) reopen();
                   });
}

void holdUserActivity(bool hold) {
  if (hold == (heldActivity != nullptr)) return;
  AutoreleasePool pool;
  id info = send<id>(classNamed("NSProcessInfo"), "processInfo");
  if (info == nullptr) return;
  if (hold) {
    id activity = send<id, std::uint64_t, id>(info, "beginActivityWithOptions:reason:", kUserInitiatedAllowingIdleSleep,
                                              nsString(QStringLiteral("Quorvane следит за туннелем")));
    if (activity != nullptr) heldActivity = send<id>(activity, "retain");
    return;
  }
  send<void, id>(info, "endActivity:", heldActivity);
  send<void>(heldActivity, "release");
  heldActivity = nullptr;
}

void askNoticePermission() {
  switch (noticePermission) {
    case Permission::Checking:
      askWhenChecked = true;
      return;
    case Permission::Asking:
    case Permission::Granted:
    case Permission::Refused:
      return;
    case Permission::NotAsked:
    case Permission::NotDetermined:
      break;
  }
  AutoreleasePool pool;
  id center = notificationCenter();
  if (center == nullptr) {
    noticePermission = Permission::Refused;
    return;
  }
  requestPermission(center);
}

void postNotice(const QString& title, const QString& text, std::function<void()> fallback) {
  PendingNotice notice{title, text, std::move(fallback)};
  if (noticePermission == Permission::Refused || noticePermission == Permission::NotDetermined) {
    notice.fallback();
    return;
  }
  AutoreleasePool pool;
  id center = notificationCenter();
  if (center == nullptr) {
    noticePermission = Permission::Refused;
    notice.fallback();
    return;
  }
  switch (noticePermission) {
    case Permission::Granted:
      deliverNotice(center, notice);
      return;
    case Permission::Checking:
    case Permission::Asking:
      awaitingPermission.append(std::move(notice));
      return;
    case Permission::NotAsked:
    case Permission::NotDetermined:
    case Permission::Refused:
      break;
  }
  // A notice before the user was asked here: the user may have answered in
  // an earlier launch; the centre says so without a question.
  noticePermission = Permission::Checking;
  awaitingPermission.append(std::move(notice));
  send<void, void (^)(id)>(center, "getNotificationSettingsWithCompletionHandler:", ^(id settings) {
    const long status =
        settings != nullptr ? send<long>(settings, "authorizationStatus") : kAuthorizationNotDetermined;
    onMainThread([status] { settingsRead(status); });
  });
}

LoginItemState loginItemState() {
  AutoreleasePool pool;
  if (id service = mainAppService()) {
    const long status = send<long>(service, "status");
    if (status == kServiceEnabled) return LoginItemState::On;
    if (status == kServiceRequiresApproval) return LoginItemState::NeedsApproval;
    // Not registered: the agent of an older macOS may still open the app.
  }
  return login::present(login::launchAgentPath()) ? LoginItemState::On : LoginItemState::Off;
}

std::expected<LoginItemState, QString> setLoginItem(bool open) {
  AutoreleasePool pool;
  const QString agent = login::launchAgentPath();
  if (id service = mainAppService()) {
    const long status = send<long>(service, "status");
    const bool registered = status == kServiceEnabled || status == kServiceRequiresApproval;
    if (open != registered) {
      id error = nullptr;
      const bool done = send<BOOL, id*>(service, open ? "registerAndReturnError:" : "unregisterAndReturnError:", &error);
      if (!done) {
        return std::unexpected(failure(open ? QStringLiteral("Не удалось добавить Quorvane в объекты входа")
                                            : QStringLiteral("Не удалось убрать Quorvane из объектов входа"),
                                       error));
      }
    }
    // The agent an older macOS used is not wanted beside the login item.
    if (auto removed = login::remove(agent); !removed) return std::unexpected(removed.error());
    return loginItemState();
  }
  if (!open) {
    if (auto removed = login::remove(agent); !removed) return std::unexpected(removed.error());
    return loginItemState();
  }
  const std::optional<QString> bundle = appBundlePath();
  if (!bundle) {
    return std::unexpected(QStringLiteral("Открывать при входе можно только приложение Quorvane.app из его пакета."));
  }
  if (auto written = login::write(agent, login::launchAgent(*bundle)); !written) {
    return std::unexpected(written.error());
  }
  return loginItemState();
}

bool loginItemsPaneAvailable() {
  AutoreleasePool pool;
  return mainAppService() != nullptr;
}

void openLoginItemsPane() {
  AutoreleasePool pool;
  id serviceClass = classNamed("SMAppService");
  if (serviceClass == nullptr ||
      !send<BOOL, SEL>(serviceClass, "respondsToSelector:", sel_registerName("openSystemSettingsLoginItems"))) {
    return;
  }
  send<void>(serviceClass, "openSystemSettingsLoginItems");
}

}  // namespace qv::platform
