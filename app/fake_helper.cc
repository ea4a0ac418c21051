// A stand-in for the helper executable, for the app's tests. It answers by
// its arguments from a JSON script named by QUORVANE_FAKE_HELPER_SCRIPT,
// read afresh on every run:
//
//   {"calls": "/tmp/…/calls",           // optional: one line per run, the
//                                        // arguments joined by spaces
//    "answers": {"status": {             // key: the arguments joined by spaces
//        "stdout": "…", "stderr": "…",   // text for either stream, or
//        "stdout_hex": "ff", "stderr_hex": "…",  // raw bytes as hex
//        "repeat": 1,                    // write each stream this many times
//        "gate": "/tmp/…/open",          // wait until this file exists
//        "delay_ms": 0,                  // then wait this long
//        "exit": 0,                      // exit status
//        "signal": 0}}}                  // or end by this signal
//
// The run is logged before any waiting, so a test can see that it started.
// Without a script or an answer it says so on standard error and exits 97.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace {

using nlohmann::json;

void writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string stream(const json& answer, const char* textKey, const char* hexKey) {
  if (answer.contains(hexKey)) return fromHex(answer[hexKey].get<std::string>());
  return answer.value(textKey, std::string());
}

int fail(const std::string& why) {
  writeAll(2, "fake helper: " + why + "\n");
  return 97;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key;
  for (int i = 1; i < argc; ++i) key += (i > 1 ? " " : "") + std::string(argv[i]);

  const char* scriptPath = std::getenv("QUORVANE_FAKE_HELPER_SCRIPT");
  if (scriptPath == nullptr) return fail("no script");
  std::ifstream in(scriptPath);
  std::stringstream text;
  text << in.rdbuf();
  const json script = json::parse(text.str(), nullptr, false);
  if (!script.is_object()) return fail("unreadable script");

  if (script.contains("calls")) {
    const int fd = ::open(script["calls"].get<std::string>().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      writeAll(fd, key + "\n");
      ::close(fd);
    }
  }

  const json answers = script.value("answers", json::object());
  if (!answers.contains(key)) return fail("no answer for '" + key + "'");
  const json& answer = answers[key];

  if (answer.contains("gate")) {
    const std::string gate = answer["gate"].get<std::string>();
    // Bounded, so a broken test cannot leave children behind for long.
    for (int i = 0; i < 6000 && ::access(gate.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (answer.contains("delay_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(answer["delay_ms"].get<int>()));
  }

  const std::string out = stream(answer, "stdout", "stdout_hex");
  const std::string err = stream(answer, "stderr", "stderr_hex");
  const int repeat = answer.value("repeat", 1);
  // Alternate the streams so that both fill up when the output is large.
  for (int i = 0; i < repeat; ++i) {
    writeAll(1, out);
    writeAll(2, err);
  }
  if (const int sig = answer.value("signal", 0); sig != 0) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return answer.value("exit", 0);
}
