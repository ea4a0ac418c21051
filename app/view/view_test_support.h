// For the window's tests: a model on the fake helper (app/test_support.h)
// set to show given helper answers, the answers the tests use, and finding a
// widget by object name.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "test_support.h"
#include "vpn_model.h"

namespace qv::test {

// Helper answers.
inline const QByteArray kDisconnected = R"({"ok": true, "status": "disconnected", "rx": 0, "tx": 0})";
inline const QByteArray kConnected = R"({"ok": true, "status": "connected", "interface": "utun4",
  "endpoint": "203.0.113.10:51820", "dns": "10.8.0.1", "mtu": 1380, "last_handshake": 1714566896,
  "rx": 123456789, "tx": 45678, "connected_since": "2024-05-01T15:34:56+03:00"})";
// kConnected with other byte counters.
inline QByteArray connectedWith(std::uint64_t rx, std::uint64_t tx) {
  QByteArray status = kConnected;
  return status.replace("\"rx\": 123456789", "\"rx\": " + QByteArray::number(qulonglong(rx)))
      .replace("\"tx\": 45678", "\"tx\": " + QByteArray::number(qulonglong(tx)));
}
// Down with the kill switch on and the traffic held back, and kConnected
// with the switch on.
inline const QByteArray kDisconnectedHeld = R"({"ok": true, "status": "disconnected", "rx": 0, "tx": 0,
  "kill_switch": true, "blocked": "Kill Switch: трафик заблокирован до подключения или отключения"})";
inline const QByteArray kConnectedSwitched = QByteArray(kConnected).replace("}", R"(, "kill_switch": true})");
inline const QByteArray kNoSites = R"({"ok": true, "exceptions": []})";
inline const QByteArray kDiagnosed = R"({"ok": true, "status": "connected", "external_ip": "203.0.113.10"})";

// A model whose helper gives the answers set here; creation and every
// change wait until the helper runs have completed. The model's timer is
// stopped.
class ModelRig {
 public:
  explicit ModelRig(const QByteArray& status = kDisconnected, const QByteArray& sites = kNoSites,
                    const QByteArray& diagnose = kDiagnosed);

  VPNModel& model() { return *model_; }
  FakeHelper& helper() { return helper_; }
  FakeClock& clock() { return clock_; }
  // Whether the runs started by creation completed.
  bool ready() const { return settled_; }

  // Answers "status" with `status` from now on and refreshes.
  [[nodiscard]] bool showStatus(const QByteArray& status);
  // Answers "exclude list" with `sites` from now on and refreshes the list.
  [[nodiscard]] bool showSites(const QByteArray& sites);

 private:
  FakeHelper helper_;
  FakeClock clock_;
  std::unique_ptr<VPNModel> model_;
  bool settled_ = false;
};

// HOME, and XDG_CONFIG_HOME when asked, in a temporary folder while it
// lives (put back afterwards): the login item's entry goes there.
class TempHome {
 public:
  explicit TempHome(bool xdg);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  // A path in the temporary folder: "home/…", "config/…".
  QString path(const QString& relative) const { return dir_.filePath(relative); }

 private:
  QTemporaryDir dir_;
  QByteArray home_;
  QByteArray xdg_;
  bool hadXdg_;
};

// The one descendant of `root` of type T named `name`; null when there is
// none or more than one.
template <typename T>
T* child(const QObject* root, const QString& name) {
  const auto found = root->findChildren<T*>(name);
  return found.size() == 1 ? found.first() : nullptr;
}

}  // namespace qv::test
