/*
 * Table tests of which addresses downloadable_address accepts. The first table covers schemes,
 * slashes, userinfo, ports, percent escapes and IP addresses along with a few non-ASCII hosts; the
 * second is kept for international hosts. Both only compare a yes or no, so a refused row does not
 * show which rule refused it.
 */
#include "ipc/unicode.hpp"
#include "mcp/actions.hpp"
#include "mcp/url.hpp"

#include <gtest/gtest.h>

namespace mcp {
namespace {

TEST(DownloadableAddress, Verdicts) {
    // Some literals are split in two because a \x escape takes in every hex digit that follows:
    // without the break, the "c" of "cher" would become part of the byte before it. The IPv4 rows
    // sit on the range limits: 4294967295 is 2^32 - 1 and passes, 4294967296 does not.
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
    // The address is printed on a mismatch, as all rows share this one check.
    for (const auto& c : cases)
        EXPECT_EQ(downloadable_address(c.address), c.accepted) << c.address;
}

// Hosts that need the mapping table, normalisation, Punycode, the bidi rule or the joiner rules.
TEST(DownloadableAddress, InternationalHosts) {
    struct Case {
        // Code points are written as UTF-32 so that each row shows the character under test rather
        // than its UTF-8 bytes. Several rows depend on the order of steps: "%2E" must be decoded
        // before labels are split, and fullwidth digits must be mapped before the IPv4 test, so
        // U+FF12 U+FF15 U+FF16 reads as 256 and is refused.
        std::u32string_view address;
        bool accepted;
    } cases[] = {
        {U"http://a\u0378b/", false}, // unassigned
        {U"http://\u3098/", false},
        {U"http://\u04C0/", false}, // disallowed
        {U"http://\u061C/", false},
        {U"http://\u115F/", false},
        {U"http://a\u180Eb/", false},
        {U"http://a\u00A8b/", false}, // maps to a space and U+0308
        {U"http://a\u2100b/", false}, // maps to "a/c"
        {U"http://\uFE6B/", false},   // maps to "@"
        {U"http://a.b.c.xn--pokxncvks/", false},
        {U"http://xn--u-ccb/", false},
        {U"http://xn--a-ecp.ru/", false},
        {U"http://a\u05C1b/", true},
        {U"http://a\u0610/", true},
        {U"http://a\uFDCFb/", true},
        {U"http://a\uFDCF/", true},
        {U"http://a\u05BFb/", true},
        {U"http://<\u0338/", true}, // U+226E once normalised
        {U"http://\u0627"
         U"1\u0661/",
         false},
        {U"http://\u0628\u200C\u0628/", true},
        {U"http://xn--mgba3gch31f060k/", true},
        {U"http://XN--BCHER-KVA.de/", true},
        {U"http://a.xN--bcher-kva/", true},
        {U"http://xn--bcher-kva%2Ede/", true},
        {U"http://\u00DF.de/", true},
        {U"http://\uFF10x7f.1/", true}, // a fullwidth digit: then an IPv4 address
        {U"http://\uFF11\uFF12\uFF13.1.1.1/", true},
        {U"http://\uFF12\uFF15\uFF16.1.1.1/", false},
        {U"http://a\u3002/", true},
        {U"http://\u3002/", true},
        {U"http://\u00AD/", false}, // nothing left
    };
    for (const auto& c : cases) {
        std::string address;
        // downloadable_address is given bytes, so each code point is encoded as UTF-8 first; the
        // message then prints the encoded address.
        for (char32_t ch : c.address)
            ipc::unicode::append_utf8(address, ch);
        EXPECT_EQ(downloadable_address(address), c.accepted) << address;
    }
}

} // namespace
} // namespace mcp
