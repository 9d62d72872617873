// File attributes that a rewrite or a replacement must keep.
#include "platform/fs.hpp"
#include "testing/child.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

constexpr DWORD hidden_system = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD attributes(const plat::Path& path) {
    return GetFileAttributesW(path.c_str());
}

TEST(Attributes, RewritingAHiddenSystemFileKeepsThem) {
    testkit::TempDir dir;
    const auto file = dir / "hidden";
    ASSERT_TRUE(plat::write_file(file, "old text"));
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), hidden_system));
    ASSERT_EQ(attributes(file) & hidden_system, hidden_system);

    auto written = plat::write_file(file, "new");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(plat::read_file(file), "new");
    EXPECT_EQ(attributes(file) & hidden_system, hidden_system);
}

TEST(Attributes, AReplacementTakesHiddenAndSystemButNotReadOnly) {
    testkit::TempDir dir;
    const auto old_file = dir / "old";
    const auto replacement = dir / "new";
    ASSERT_TRUE(plat::write_file(old_file, "old"));
    ASSERT_TRUE(plat::write_file(replacement, "new"));
    ASSERT_TRUE(SetFileAttributesW(old_file.c_str(), hidden_system | FILE_ATTRIBUTE_READONLY));

    ASSERT_TRUE(plat::copy_attributes(old_file, replacement));
    EXPECT_EQ(attributes(replacement) & (hidden_system | FILE_ATTRIBUTE_READONLY), hidden_system);
    EXPECT_TRUE(plat::remove_file(replacement));

    EXPECT_FALSE(plat::copy_attributes(dir / "missing", old_file));
    SetFileAttributesW(old_file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

} // namespace
