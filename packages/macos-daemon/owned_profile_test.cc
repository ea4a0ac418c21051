#include "macos-daemon/owned_profile.h"
#include "macos-daemon/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

namespace qv {
namespace {

const std::string kValid = testing::kExampleProfile;

const std::string kBadMode = "профиль должен быть обычным файлом с правами 0600";

class OwnedProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-owned-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    paths_ = Paths::Under(root_);
    std::filesystem::create_directories(paths_.installDir);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string root_;
  Paths paths_;
};

TEST_F(OwnedProfile, TypeAndMode) {
  std::string target = write(paths_.installDir + "/target.conf", kValid, 0600);
  struct {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string error;
  } cases[] = {
      {"0640", [&](const std::string& p) { write(p, kValid, 0640); }, kBadMode},
      {"0400", [&](const std::string& p) { write(p, kValid, 0400); }, kBadMode},
      {"0700", [&](const std::string& p) { write(p, kValid, 0700); }, kBadMode},
      {"link to a valid file", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); },
       kBadMode},
      {"folder", [&](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0600), 0); }, kBadMode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(paths_.profile);
    c.make(paths_.profile);
    Profile p;
    auto r = ownedProfile(paths_, p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST_F(OwnedProfile, Missing) {
  Profile p;
  auto r = ownedProfile(paths_, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().isNotExist());
  EXPECT_EQ(r.error().text().rfind("lstat " + paths_.profile + ": ", 0), 0u) << r.error().text();
}

TEST_F(OwnedProfile, Owner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own and hand over files";
  write(paths_.profile, kValid, 0600);
  Profile p;
  auto r = ownedProfile(paths_, p);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(p.Endpoint, "203.0.113.10:51820");

  ASSERT_EQ(::chown(paths_.profile.c_str(), 65534, 65534), 0);
  r = ownedProfile(paths_, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "профиль должен принадлежать root");
}

// Status shows what it could read even from a faulty profile.
TEST_F(OwnedProfile, ParseFaultKeepsFieldsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a root-owned file";
  write(paths_.profile, kValid + "MTU = 1400\n", 0600);
  Profile p;
  auto r = ownedProfile(paths_, p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "неподдерживаемый параметр MTU");
  EXPECT_EQ(p.Endpoint, "203.0.113.10:51820");
  EXPECT_EQ(p.DNS, "10.8.0.1");
  EXPECT_EQ(p.MTU, 1420);
}

}  // namespace
}  // namespace qv
