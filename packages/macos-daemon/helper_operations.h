// The operations the helper service runs: the tunnel's life and the site
// exceptions, with the exceptions' reconciliation wired into connect once a
// handshake is confirmed.
#pragma once

#include "macos-daemon/operations.h"
#include "macos-daemon/site_exceptions.h"
#include "macos-daemon/tunnel.h"

namespace qv {

class HelperOperations final : public Operations {
 public:
  HelperOperations(TunnelEnv env, SiteExceptions exceptions);
  // The tunnel holds a pointer to the exceptions: never copied or moved.
  HelperOperations(const HelperOperations&) = delete;
  HelperOperations& operator=(const HelperOperations&) = delete;

  // The real machine: system paths and tools, the installed profile.
  static HelperOperations System();

  Result<void> connect() override { return tunnel_.connect(); }
  Result<void> disconnect() override { return tunnel_.disconnect(); }
  Result<void> recover() override { return tunnel_.recover(); }
  Result<Follow> followNetwork() override { return tunnel_.followNetwork(); }
  Result<std::string> networkKey() override { return tunnel_.networkKey(); }
  Result<bool> keepBlock() override { return tunnel_.keepBlock(); }
  Result<void> setKillSwitch(bool on) override { return tunnel_.setKillSwitch(on); }
  Result<void> releaseBlock() override { return tunnel_.releaseBlock(); }
  Response status() override { return tunnel_.status(); }
  Response diagnose() override { return tunnel_.diagnose(); }
  Response exceptionList(const FailureMap* failures) override { return exceptions_.exceptionList(failures); }
  Response updateException(const std::string& action, const std::string& domain) override {
    return exceptions_.updateException(action, domain);
  }
  std::optional<FailureMap> reconcileExclusions() override { return exceptions_.reconcileExclusions(); }

 private:
  SiteExceptions exceptions_;
  Tunnel tunnel_;
};

}  // namespace qv
