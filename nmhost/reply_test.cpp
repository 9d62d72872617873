/*
 * Pins the exact bytes of encoded replies, because member order and the lack of blanks are part of
 * the format.
 */
#include "nmhost/reply.hpp"

#include <gtest/gtest.h>

namespace nmhost {
namespace {

TEST(EncodeReply, MembersInOrderAbsentOnesLeftOut) {
    // False, empty text, empty list and zero are used here on purpose. They must all appear in the
    // output, which shows that a field is left out only when unset.
    Reply settings;
    settings.ok = true;
    settings.version = "0.5.1";
    settings.types = "ZIP";
    settings.capture = false;
    settings.excluded_sites = "";
    settings.excluded_addresses = std::vector<std::string>{};
    settings.opened = true;
    settings.min_kb = 0;
    settings.capture_off = "browser";

    Reply kept = error_reply("options", "left to the browser by Options (FileType)");
    kept.declined = "file-type";

    Reply addresses = ok_reply();
    addresses.excluded_addresses = std::vector<std::string>{"a", "b\"c"};

    const std::pair<Reply, std::string> cases[] = {
        {Reply{}, R"({"ok":false})"},
        {ok_reply(), R"({"ok":true})"},
        {error_reply("refused", "say \"hi\"\\\n\x01"),
         R"({"ok":false,"error":"say \"hi\"\\\n\u0001","why":"refused"})"},
        {settings,
         R"({"ok":true,"version":"0.5.1","types":"ZIP","capture":false,"excludedSites":"",)"
         R"("excludedAddresses":[],"opened":true,"minKb":0,"captureOff":"browser"})"},
        {kept, R"j({"ok":false,"error":"left to the browser by Options (FileType)",)j"
               R"("why":"options","declined":"file-type"})"},
        {addresses, R"({"ok":true,"excludedAddresses":["a","b\"c"]})"},
    };
    for (const auto& [reply, json] : cases)
        EXPECT_EQ(encode_reply(reply), json);
}

} // namespace
} // namespace nmhost
