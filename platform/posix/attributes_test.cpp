// File attributes that a replacement must keep: here the permission bits.
#include "platform/fs.hpp"
#include "testing/child.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A failed stat gives 0, which matches none of the modes tried below, so a missing file cannot
// pass the comparison. The mask drops the file type bits and keeps the permission, set-id and
// sticky bits.
mode_t mode_of(const plat::Path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Attributes, AReplacementTakesThePermissionBits) {
    testkit::TempDir dir;
    const auto old_file = dir / "old";
    const auto replacement = dir / "new";
    ASSERT_TRUE(plat::write_file(old_file, "old"));
    ASSERT_TRUE(plat::write_file(replacement, "new"));
    for (mode_t mode : {0600, 0640, 0444}) {
        ASSERT_EQ(::chmod(old_file.c_str(), mode), 0);
        ASSERT_TRUE(plat::copy_attributes(old_file, replacement));
        EXPECT_EQ(mode_of(replacement), mode);
    }
    // A source that cannot be read must be reported as a failure.
    EXPECT_FALSE(plat::copy_attributes(dir / "missing", replacement));
}

} // namespace
