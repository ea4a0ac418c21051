#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "peers.h"

namespace simmac {

namespace {

std::runtime_error sysError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no simulated Mac at " + path + " (load a scenario first)");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes text to path through a temporary file and a rename.
void replaceFile(const std::string& path, const std::string& text, mode_t mode) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw sysError("open " + tmp);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto e = sysError("write " + tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      throw e;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto e = sysError("rename " + tmp);
    ::unlink(tmp.c_str());
    throw e;
  }
}

Mac parseMac(const std::string& path) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(readFile(path));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  return macFromJson(j);
}

}  // namespace

std::string stateDir() {
  const char* dir = std::getenv("SIMMAC_STATE_DIR");
  return dir && *dir ? dir : "/run/simmac";
}

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

StateLock::StateLock(const std::string& dir) {
  std::string path = dir + "/lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A caller that may not write the lock file can still lock it.
  if (fd_ < 0 && (errno == EACCES || errno == EPERM)) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw sysError("open " + path);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      auto e = sysError("flock " + path);
      ::close(fd_);
      throw e;
    }
  }
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

Mac readState(const std::string& dir) { return parseMac(dir + "/state.json"); }

void writeState(const std::string& dir, const Mac& mac) {
  replaceFile(dir + "/state.json", toJson(mac).dump(2) + "\n", 0644);
}

void refresh(Mac& mac, std::int64_t now) {
  pruneDeadEngines(mac);
  advancePeers(mac, now);
}

Mac currentState(const std::string& dir) {
  StateLock lock(dir);
  Mac mac = readState(dir);
  refresh(mac, nowMs());
  if (::geteuid() == 0) writeState(dir, mac);
  return mac;
}

void loadScenario(const std::string& dir, const Mac& mac) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) throw sysError("mkdir " + dir);
  StateLock lock(dir);
  std::string text = toJson(mac).dump(2) + "\n";
  replaceFile(dir + "/start.json", text, 0644);
  replaceFile(dir + "/state.json", text, 0644);
  replaceFile(dir + "/calls.jsonl", "", 0666);
}

Mac readStart(const std::string& dir) { return parseMac(dir + "/start.json"); }

void appendCall(const std::string& dir, const CallRecord& record) {
  nlohmann::json j = {{"tool", record.tool}, {"argv", record.argv}, {"uid", record.uid}, {"pid", record.pid}};
  j["status"] = record.status ? nlohmann::json(*record.status) : nlohmann::json(nullptr);
  if (!record.note.empty()) j["note"] = record.note;
  j["time_ms"] = nowMs();
  std::string line = j.dump() + "\n";
  std::string path = dir + "/calls.jsonl";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;  // the log is best effort for callers that may not write it
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

nlohmann::json readCalls(const std::string& dir) {
  nlohmann::json calls = nlohmann::json::array();
  std::ifstream in(dir + "/calls.jsonl");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) calls.push_back(nlohmann::json::parse(line));
  return calls;
}

}  // namespace simmac
