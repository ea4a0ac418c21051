// macOS: Foundation's byte-count formatter, AppKit's accent colour and the
// Dock's reopen gesture. Objective-C objects are reached through the
// runtime's C functions, so that this stays a C++ file.
#include <objc/message.h>
#include <objc/runtime.h>

#include <QGuiApplication>

#include "desktop_platform.h"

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

}  // namespace qv::platform
