// Helpers for the tunnel tests: a temporary root for Paths::Under and whole
// file reads and writes. Scripted tools and the real macOS tool samples come
// from network-config/scripted_runner.h.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/constants.h"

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

}  // namespace qv::testing
