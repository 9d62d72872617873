/*
 * Pins down two layers of address handling with literal inputs: the yes-or-no answer of
 * downloadable_address, and the punycode coder that works on a single label. The table sees only
 * the boolean, so a row shows that an address is taken or refused, not which step decided it. The
 * coder is run in both directions with no host or scheme around it.
 */
#include "mcp/actions.hpp"
#include "mcp/url.hpp"

#include <gtest/gtest.h>

namespace mcp {
namespace {

// Rows sit in near pairs around one boundary. 4294967295 still fits a 32-bit IPv4 address,
// 4294967296 does not; http:host/x is taken without slashes, ftps:file is not. Some literals are
// split after a hex escape because the next letter, such as the c of "cher", would otherwise be
// read as part of the escape.
TEST(DownloadableAddress, Verdicts) {
    struct Case {
        std::string_view address;
        bool accepted;
    } cases[] = {
        {"http://host/a.zip", true},
        {"HTTP://Host/X", true},
        {"MAGNET:?xt=urn:btih:0", true},
        {"magnet:", true},
        {"magnet", false},
        {"magnet?", false},
        {"ftps://host/file", true},
        {"ftps:file", false},
        {"ftps:/file", false},
        {"ftps:///file", false},
        {"ftps://user@/x", false},
        {"ftps://h:99999/", false},
        {"ftps://h^x/", false},
        {"file:///C:/x", false},
        {"ws://host/", false},
        {"mailto:x", false},
        {"http://", false},
        {"http:host/x", true},
        {"https:\\\\host\\x", true},
        {"http://user:pw@host:8080/p?q#f", true},
        {"http://@host", true},
        {"http://user@/", false},
        {"http://host:65536/", false},
        {"http://host:8a/", false},
        {"http://ho st/", false},
        {"http://ho%20st/", false},
        {"http://ex%41mple.com/", true},
        {"http://%zz/", false},
        {"http://1.2.3.4/", true},
        {"http://256.1.1.1/", false},
        {"http://0x7f.1/", true},
        {"http://1.2.3.4.5/", false},
        {"http://1.2.3.09/", false},
        {"http://4294967295/", true},
        {"http://4294967296/", false},
        {"http://a.1/", false},
        {"http://[::1]/", true},
        {"http://[::1/", false},
        {"http://[1:2:3:4:5:6:7:8:9]/", false},
        {"http://[::ffff:1.2.3.4]/", true},
        {"http://[::1.2.3]/", false},
        {"http://[g::]/", false},
        {"http://b\xC3\xBC"
         "cher.de/",
         true},
        {"http://xn--bcher-kva.de/", true},
        {"http://xn--a.de/", false},
        {"http://a\xE2\x80\x8B"
         "b.com/",
         true},
        {"http://a\xE3\x80\x82"
         "com/",
         true},
        {"http://\xEF\xBC\xA1.com/", true},
        {"http://a\xEF\xBC\x8F"
         "b/",
         false},
        {"http://\xCC\x81"
         "a.com/",
         false},
        {"http://\xEE\x80\x80.com/", false},
        {" \thttp://h/\n", true},
        {"http://h\t\n/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(downloadable_address(c.address), c.accepted) << c.address;
}

TEST(Punycode, KnownLabels) {
    std::string out;
    ASSERT_TRUE(punycode_encode(U"b\u00FCcher", out));
    EXPECT_EQ(out, "bcher-kva");
    std::u32string back;
    ASSERT_TRUE(punycode_decode("bcher-kva", back));
    EXPECT_EQ(back, U"b\u00FCcher");
    out.clear();
    // A label with no ASCII letters gets no literal prefix and no hyphen, unlike bcher-kva above.
    ASSERT_TRUE(punycode_encode(U"\u4F8B\u3048", out));
    EXPECT_EQ(out, "r8jz45g");
    back.clear();
    // Without a hyphen the whole text is read as digits, and "!" is not one of a-z or 0-9.
    EXPECT_FALSE(punycode_decode("a!", back));
}

} // namespace
} // namespace mcp
