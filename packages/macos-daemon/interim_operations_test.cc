#include "macos-daemon/interim_operations.h"

#include <gtest/gtest.h>

#include "macos-daemon/test_support.h"

namespace qv {
namespace {

TEST(InterimOperations, StatusWithoutJournalAndRefusals) {
  testing::TempDir dir;
  Paths paths = Paths::Under(dir.path());
  InterimOperations ops(paths);
  EXPECT_EQ(encodeResponse(ops.status()), R"({"ok":true,"status":"disconnected","rx":0,"tx":0})");

  std::filesystem::create_directories(paths.installDir);
  testing::writeFile(paths.profile, testing::kExampleProfile);
  EXPECT_EQ(encodeResponse(ops.status()),
            R"({"ok":true,"status":"disconnected","endpoint":"203.0.113.10:51820","dns":"10.8.0.1","mtu":1420,)"
            R"("rx":0,"tx":0})");

  const std::string notYet = "операция пока не поддерживается";
  EXPECT_EQ(ops.connect().error().text(), notYet);
  EXPECT_EQ(ops.disconnect().error().text(), notYet);
  for (const Response& r : {ops.diagnose(), ops.exceptionList(nullptr), ops.updateException("exclude_add", "a.com")}) {
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Error, notYet);
  }
  EXPECT_FALSE(ops.reconcileExclusions());
}

}  // namespace
}  // namespace qv
