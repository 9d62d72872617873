/*
 * Checks which callers may start the host and what its registration texts contain. The id filter
 * comes first, because the caller check and the Chromium manifest build on the ids it lets
 * through. The caller tests pass in their own ids, while the manifest tests read the build
 * settings, so those expectations follow whatever ids the build was given.
 */
#include "nmhost/entry.hpp"
#include "nmhost/identity.hpp"
#include "nmhost/registration.hpp"

#include <gtest/gtest.h>

namespace nmhost {
namespace {

TEST(Identity, BuildSettingsAndTheirForm) {
    EXPECT_EQ(store_extension_id(), OT_STORE_EXTENSION_ID);
    EXPECT_EQ(firefox_addon_id(), OT_FIREFOX_ADDON_ID);
    EXPECT_TRUE(is_extension_id(store_extension_id()));
    EXPECT_EQ(firefox_addon_id().size(), 27u);
    EXPECT_NE(firefox_addon_id().find('@'), std::string_view::npos);
    // Only the store id is left: the other candidates are still placeholders, which fail the form
    // check.
    EXPECT_EQ(extension_ids(), std::vector<std::string>{std::string(store_extension_id())});
}

// The filter keeps order, so a, placeholder, p gives a, p. The refused ids include a length of 31,
// a length of 33, a letter past p and a capital.
TEST(Identity, OnlyRealIdsPassTheFilter) {
    const std::string a(32, 'a'), p(32, 'p');
    EXPECT_EQ(extension_ids_from({a, "EDGE_ADDONS_ID_PENDING", p}),
              (std::vector<std::string>{a, p}));
    for (std::string_view bad :
         {std::string_view("EDGE_ADDONS_ID_PENDING"), std::string_view(std::string(31, 'a')),
          std::string_view(std::string(33, 'a')),
          std::string_view("qaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
          std::string_view("Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")})
        EXPECT_FALSE(is_extension_id(bad)) << bad;
}

// A Chromium caller is known by its origin in the first argument, a Firefox caller by a manifest
// path followed by the add-on id. Further arguments don't matter, but the add-on id alone is
// refused, and so is an origin without its final slash. A refusal quotes the arguments as a list
// with inner quotes escaped, and no arguments give [].
TEST(CallerCheck, AcceptedAndRefused) {
    const std::string id(32, 'c');
    const std::string addon = "abcdefghijklmnop@qrstuvwxyz";
    const std::string origin = "chrome-extension://" + id + "/";
    struct Case {
        std::vector<std::string> args;
        std::string refusal; // empty: accepted
    };
    const Case cases[] = {
        {{origin}, ""},
        {{origin, "--parent-window=0"}, ""},
        {{"C:\\m\\host.firefox.json", addon}, ""},
        {{"C:\\m\\host.firefox.json", addon, "x"}, ""},
        {{}, "[]"},
        {{"chrome-extension://" + id}, "[\"chrome-extension://" + id + "\"]"},
        {{"chrome-extension://" + std::string(32, 'C') + "/"},
         "[\"chrome-extension://" + std::string(32, 'C') + "/\"]"},
        {{"chrome-extension://EDGE_ADDONS_ID_PENDING/"},
         "[\"chrome-extension://EDGE_ADDONS_ID_PENDING/\"]"},
        {{addon}, "[\"" + addon + "\"]"},
        {{"a", "b\"c"}, R"(["a", "b\"c"])"},
        {{"--REGISTER"}, "[\"--REGISTER\"]"},
    };
    for (const auto& c : cases) {
        auto got = check_caller(c.args, {id}, addon);
        if (c.refusal.empty())
            EXPECT_TRUE(got) << testing::PrintToString(c.args);
        else
            EXPECT_EQ(got.error(), "refusing caller " + c.refusal +
                                       ": not the Ostrel Tessaro Download Manager extension");
    }
}

// The switch counts in either position but only in lower case; without it the current user's root
// is used.
TEST(RegistryRoot, AllUsersAnywhere) {
    EXPECT_EQ(registry_root({}), "HKCU");
    EXPECT_EQ(registry_root({"--register"}), "HKCU");
    EXPECT_EQ(registry_root({"--register", "--all-users"}), "HKLM");
    EXPECT_EQ(registry_root({"--all-users", "--register"}), "HKLM");
    EXPECT_EQ(registry_root({"--register", "--ALL-USERS"}), "HKCU");
}

TEST(Manifests, PrettyKeysInByteOrderNoFinalLineBreak) {
    // This path holds single backslashes. JSON doubles them, and the C++ literal doubles them
    // again, hence four in the expected text.
    const std::string exe = "C:\\Program Files\\O T\\host.exe";
    EXPECT_EQ(ipc::json::to_string(firefox_manifest(exe), true),
              "{\n"
              "  \"allowed_extensions\": [\n"
              "    \"" +
                  std::string(firefox_addon_id()) +
                  "\"\n"
                  "  ],\n"
                  "  \"description\": \"Ostrel Tessaro Download Manager\",\n"
                  "  \"name\": \"com.ostreltessarodownloadmanager.host\",\n"
                  "  \"path\": \"C:\\\\Program Files\\\\O T\\\\host.exe\",\n"
                  "  \"type\": \"stdio\"\n"
                  "}");
    // Chromium lists origins with scheme and final slash, where the Firefox manifest lists the
    // bare add-on id.
    EXPECT_EQ(ipc::json::to_string(chromium_manifest("/opt/h"), true),
              "{\n"
              "  \"allowed_origins\": [\n"
              "    \"chrome-extension://" +
                  std::string(store_extension_id()) +
                  "/\"\n"
                  "  ],\n"
                  "  \"description\": \"Ostrel Tessaro Download Manager\",\n"
                  "  \"name\": \"com.ostreltessarodownloadmanager.host\",\n"
                  "  \"path\": \"/opt/h\",\n"
                  "  \"type\": \"stdio\"\n"
                  "}");
}

} // namespace
} // namespace nmhost
