// Helpers for the tunnel tests: a temporary root for Paths::Under, a scripted
// tool runner that records every call, and the real macOS tool samples.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "network-config/command.h"
#include "shared/constants.h"
#include "shared/error.h"
#include "shared/strings.h"

namespace qv::testing {

// A fresh folder with the run-time folders of Paths::Under created in it.
class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-tunnel-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
    paths_ = Paths::Under(root_);
    std::filesystem::create_directories(paths_.runDir);
    std::filesystem::create_directories(paths_.engineSocketDir);
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const Paths& paths() const { return paths_; }

 private:
  std::string root_;
  Paths paths_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// What a tool answers: its combined output and exit status (0 = success).
struct ToolResult {
  std::string output;
  int exit = 0;
};

// Answers each call by its full argv ("path arg arg ..."); an unscripted call
// fails like a tool that cannot be started. Every call is recorded.
class FakeRunner {
 public:
  void on(const std::vector<std::string>& argv, ToolResult r) { script_[join(argv, " ")] = std::move(r); }

  Runner runner() {
    return [this](const std::string& name, const std::vector<std::string>& args) -> Result<std::string> {
      std::vector<std::string> argv{name};
      argv.insert(argv.end(), args.begin(), args.end());
      calls_.push_back(argv);
      auto it = script_.find(join(argv, " "));
      if (it == script_.end()) {
        return fail(Error::wrap(name + ": ", Error::sys("fork/exec " + name, ENOENT), ": "));
      }
      if (it->second.exit != 0) {
        return fail(Error::wrap(name + ": ", Error::exitStatus(it->second.exit),
                                ": " + std::string(trimSpace(it->second.output))));
      }
      return it->second.output;
    };
  }

  const std::vector<std::vector<std::string>>& calls() const { return calls_; }

 private:
  std::map<std::string, ToolResult> script_;
  std::vector<std::vector<std::string>> calls_;
};

// A sample of real macOS tool output from the shared fixtures. The fixtures
// sit in a "shared" folder beside the source tree (or beside the folder of
// work trees that holds it).
inline std::string macSample(const std::string& name) {
  // CTest names the source tree; without it, the tree this header sits in
  // (packages/macos-daemon/test_support.h) is taken.
  const char* env = std::getenv("QUORVANE_SOURCE_DIR");
  const std::filesystem::path src = env != nullptr && *env != '\0'
                                        ? std::filesystem::path(env)
                                        : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::filesystem::path root = std::filesystem::absolute(src).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // "tree/" names "tree"
  for (std::filesystem::path dir = root.parent_path(); !dir.empty();
       dir = dir.parent_path()) {
    auto file = dir / "shared" / "fixtures" / "macos-tools" / name;
    if (std::filesystem::exists(file)) return readFile(file.string());
    if (dir == dir.parent_path()) break;
  }
  ADD_FAILURE() << "macOS tool sample not found: " << name;
  return {};
}

}  // namespace qv::testing
