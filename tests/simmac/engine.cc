#include "engine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "crash.h"
#include "driver.h"
#include "faults.h"
#include "process.h"
#include "store.h"

namespace simmac {

namespace {

const char kTool[] = "amneziawg-go";

int listenAt(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    ::close(fd);
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  return fd;
}

void writeNameFile(const std::string& text) {
  const char* path = std::getenv("WG_TUN_NAME_FILE");
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0400);
  if (fd < 0) return;
  writeAll(fd, text);
  ::close(fd);
}

struct Started {
  std::string name;
  EngineBehaviour behaviour;
  bool crash = false;  // the service dies once the interface is named
};

// Under the lock: takes a fault, picks and creates the interface and
// registers this process. Throws std::runtime_error with the engine's own
// words when it cannot start.
Started registerEngine(const std::string& wanted, const std::vector<std::string>& args, std::optional<Fault>& fault) {
  std::string dir = stateDir();
  StateLock lock(dir);
  Mac mac = readState(dir);
  refresh(mac, nowMs());
  fault = takeFault(mac, kTool, args);
  if (fault) {
    writeState(dir, mac);
    return {};
  }
  std::string name = wanted;
  if (name == "utun") {
    for (int n = 0;; ++n) {
      name = "utun" + std::to_string(n);
      if (!mac.findInterface(name)) break;
    }
  } else if (mac.findInterface(name)) {
    throw std::runtime_error("Failed to create TUN device: resource busy");
  }
  Interface iface = makeInterface(name, mac.nextIndex(), 0x8051, 1420);
  mac.interfaces.push_back(iface);
  Engine e;
  e.pid = ::getpid();
  e.startTime = processStartTime(e.pid).value_or(0);
  e.interface = name;
  e.socket = engineSocketDir() + "/" + name + ".sock";
  e.listenPort = 49152 + static_cast<int>(e.pid % 16000);
  e.evaluatedAtMs = nowMs();
  mac.engines.push_back(e);
  bool crash = takeCrash(mac);
  writeState(dir, mac);
  return {name, mac.engine, crash};
}

// Under the lock: removes this engine's interface and routes.
void unregisterEngine(const std::string& name) {
  std::string dir = stateDir();
  StateLock lock(dir);
  Mac mac = readState(dir);
  refresh(mac, nowMs());
  Engine* e = mac.findEngine(name);
  if (e && e->pid == ::getpid()) {
    std::erase_if(mac.engines, [&](const Engine& x) { return x.interface == name; });
    mac.destroyInterface(name);
  }
  writeState(dir, mac);
}

}  // namespace

std::string engineSocketDir() {
  const char* dir = std::getenv("SIMMAC_ENGINE_SOCKET_DIR");
  return dir && *dir ? dir : "/var/run/amneziawg";
}

int runEngine(const std::vector<std::string>& args) {
  CallRecord record{kTool, args, ::geteuid(), ::getpid(), std::nullopt, ""};
  std::string dir = stateDir();
  auto finish = [&](int status, const std::string& err, const std::string& note = "") {
    writeAll(2, err);
    record.status = status;
    record.note = note;
    appendCall(dir, record);
    return status;
  };
  bool foreground = false;
  std::string wanted;
  for (const auto& a : args) {
    if (a == "-f" || a == "--foreground") foreground = true;
    else if (wanted.empty() && a.rfind("-", 0) != 0) wanted = a;
    else return finish(1, "Usage: amneziawg-go [-f/--foreground] INTERFACE-NAME\n");
  }
  if (!std::regex_match(wanted, std::regex("^utun[0-9]*$")))
    return finish(1, "Usage: amneziawg-go [-f/--foreground] INTERFACE-NAME\n");
  if (!foreground) return finish(1, "amneziawg-go: only the foreground mode (-f) is simulated\n");
  if (::geteuid() != 0)
    return finish(1, "ERROR: (" + wanted + ") Failed to create TUN device: operation not permitted\n");

  // Signals wait in the mask from before the interface exists, so a
  // SIGTERM sent right after start still removes it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  std::optional<Fault> fault;
  Started started;
  try {
    started = registerEngine(wanted, args, fault);
  } catch (const std::exception& e) {
    return finish(1, "ERROR: (" + wanted + ") " + e.what() + "\n");
  }
  if (fault) {
    if (fault->hang) {
      record.note = "hang";
      appendCall(dir, record);
      sleepMs(fault->hangSeconds > 0 ? fault->hangSeconds * 1000 : -1);
    }
    writeAll(1, fault->out);
    return finish(fault->status, fault->err, "fault");
  }

  std::string socketPath = engineSocketDir() + "/" + started.name + ".sock";
  ::mkdir(engineSocketDir().c_str(), 0755);
  int listener = listenAt(socketPath);
  if (listener < 0) {
    std::string why = std::strerror(errno);
    unregisterEngine(started.name);
    return finish(1, "ERROR: (" + started.name + ") UAPI listen error: " + why + "\n");
  }
  if (started.behaviour.namesInterface) {
    if (started.behaviour.nameDelayMs > 0) sleepMs(started.behaviour.nameDelayMs);
    writeNameFile(started.name + started.behaviour.nameSuffix);
  }
  record.note = "started " + started.name;
  appendCall(dir, record);
  if (started.crash) {
    CallRecord crashed{kTool, args, ::geteuid(), ::getpid(), std::nullopt, "crashed the service"};
    appendCall(dir, crashed);
    crashService();
  }

  int signo = 0;
  while (sigwait(&stop, &signo) != 0) {
  }
  ::close(listener);
  ::unlink(socketPath.c_str());
  try {
    unregisterEngine(started.name);
  } catch (const std::exception& e) {
    return finish(1, std::string("amneziawg-go: ") + e.what() + "\n");
  }
  return finish(0, "", signo == SIGTERM ? "SIGTERM" : "SIGINT");
}

}  // namespace simmac
