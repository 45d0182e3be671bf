/*
 * Checks how the signed list of the game's initial system files is read and how the set of
 * component paths is derived from it. One test uses the build's real data and so pins its
 * contents; others feed small lists to read_initial_list or initial_dll_set_of, which need no
 * signature. The last one swaps the build data to show that load_initial_manifest checks the
 * signature before it reads the text.
 */
#include "updater/initial_list.h"

#include "common/build_data.h"
#include "common/text_keys.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kd::updater {
namespace {

using game::Entry;

// A well-formed digest for rows that test something else.
const std::string digest(64, 'a');

// The built-in list of this build: the component set is the one the game's libraries make.
TEST(InitialList, BuiltInListAndComponentSet)
{
    // No replacement is installed here, so this reads the build's own list and passes only if its
    // signature fits the build's trusted key.
    auto list = load_initial_manifest();
    ASSERT_TRUE(list) << list.error().detail;
    ASSERT_EQ(list->size(), 48u);
    EXPECT_EQ(list->back().path, "system/L2.exe");
    EXPECT_EQ(list->back().size, 262144u);
    // The digest of the executable is held twice, in the list and in game_exe_sha256. Both must
    // change together when the executable changes.
    EXPECT_EQ(list->back().sha256, build_data().game_exe_sha256);

    // Of the 48 entries these 22 form the component set. The comparator has to be std::less<> as
    // in the function's result, since sets with different comparators are different types and
    // cannot be compared.
    const std::set<std::string, std::less<>> expected = {"system/ALAudio.dll", "system/clmods.dll", "system/Core.dll",
        "system/D3DDrv.dll", "system/defopenal32.dll", "system/dsetup.dll", "system/encvag.dll", "system/Engine.dll",
        "system/Fire.dll", "system/ifc23.dll", "system/IpDrv.dll", "system/LineageEnv.dll", "system/msvcr70.dll",
        "system/npkcrypt.dll", "system/npkpdb.dll", "system/npkscrypt.dll", "system/nwindow.dll", "system/ogg.dll",
        "system/vorbis.dll", "system/vorbisfile.dll", "system/Window.dll", "system/WinDrv.dll"};
    EXPECT_EQ(initial_dll_set(), expected);
    EXPECT_TRUE(is_component_path("system/Core.dll"));
    // Membership is exact in case, although Windows would open the same file under both names.
    EXPECT_FALSE(is_component_path("system/core.dll"));
    EXPECT_FALSE(is_component_path("system/L2.exe"));
}

// Of five entries one remains: the extension must be ".dll" in lower case and at the very end, and
// the file must lie in system itself and not in a folder below it.
TEST(InitialList, ComponentSetTakesDllsDirectlyInSystem)
{
    const std::vector<Entry> list = {{"system/a.dll", 1, digest, "initial"}, {"system/b.DLL", 1, digest, "initial"},
        {"system/GameGuard/c.dll", 1, digest, "initial"}, {"system/d.dll.ini", 1, digest, "initial"},
        {"system/L2.exe", 1, digest, "initial"}};
    EXPECT_EQ(initial_dll_set_of(list), (std::set<std::string, std::less<>>{"system/a.dll"}));
}

// A readable list holds files directly in system or system/GameGuard, of layer initial and 1 to
// 33,554,432 bytes long, and ends with system/L2.exe.
TEST(InitialList, ReadsOnlyPlainSystemFiles)
{
    const Entry exe{"system/L2.exe", 262144, digest, "initial"};
    // Puts the entry under test first and the executable last. The rule about the last entry is
    // then met, and a refusal is due to the tested entry.
    auto list_of = [&](Entry entry) { return test::entries_text({entry, exe}); };
    const struct {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"system file", list_of({"system/Core.dll", 1, digest, "initial"}), true},
        {"GameGuard file", list_of({"system/GameGuard/npgg.des", 1, digest, "initial"}), true},
        {"32 MiB", list_of({"system/Core.dll", 33554432, digest, "initial"}), true},
        {"upper-case digest", list_of({"system/Core.dll", 1, std::string(64, 'A'), "initial"}), true},
        {"only system/L2.exe", test::entries_text({exe}), true},
        {"empty list", "[]", false},
        {"not ending with system/L2.exe", test::entries_text({exe, {"system/Core.dll", 1, digest, "initial"}}), false},
        {"last in other case", test::entries_text({{"system/l2.exe", 1, digest, "initial"}}), false},
        {"outside system", list_of({"maps/Aden.unr", 1, digest, "initial"}), false},
        {"System in capitals", list_of({"System/Core.dll", 1, digest, "initial"}), false},
        {"no name", list_of({"system/", 1, digest, "initial"}), false},
        {"no name in GameGuard", list_of({"system/GameGuard/", 1, digest, "initial"}), false},
        {"sub-folder", list_of({"system/x/Core.dll", 1, digest, "initial"}), false},
        {"sub-folder of GameGuard", list_of({"system/GameGuard/x/y.des", 1, digest, "initial"}), false},
        {"backslash", list_of({"system/x\\Core.dll", 1, digest, "initial"}), false},
        {"colon", list_of({"system/Core.dll:stream", 1, digest, "initial"}), false},
        {"leading dot", list_of({"system/.Core.dll", 1, digest, "initial"}), false},
        {"non-ASCII", list_of({"system/C\xC3\xB6re.dll", 1, digest, "initial"}), false},
        {"layer base", list_of({"system/Core.dll", 1, digest, "base"}), false},
        {"empty file", list_of({"system/Core.dll", 0, digest, "initial"}), false},
        {"above 32 MiB", list_of({"system/Core.dll", 33554433, digest, "initial"}), false},
        {"short digest", list_of({"system/Core.dll", 1, std::string(63, 'a'), "initial"}), false},
        {"digest not hexadecimal", list_of({"system/Core.dll", 1, std::string(63, 'a') + "x", "initial"}), false},
        {"an object", tools::entry_text(exe), false},
        {"other key", R"([{"path":"system/L2.exe","layer":"initial","size":1,"sha256":")" + digest + R"(","x":1}])", false},
        {"repeated key", R"([{"path":"system/L2.exe","layer":"initial","size":1,"size":1,"sha256":")" + digest + R"("}])", false},
        {"text after the list", test::entries_text({exe}) + ",", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = read_initial_list(c.text);
        EXPECT_EQ(list.ok(), c.ok) << (list ? "" : list.error().detail);
        if (!list) {
            // No signature is involved at this level, so each refusal carries the same key.
            EXPECT_EQ(list.key(), keys::manifest);
        }
    }
}

// Files, plans and markers compare lower-case digests: a list written in capitals must still match.
TEST(InitialList, DigestsComeBackInLowerCase)
{
    // Mixes capital and small digits, also within one run, so a conversion that handled just a
    // part of the 64 characters would show.
    const std::string upper = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789AbCdEf";
    auto list = read_initial_list(test::entries_text({{"system/Core.dll", 1, upper, "initial"},
        {"system/L2.exe", 1, upper, "initial"}}));
    ASSERT_TRUE(list) << list.error().detail;
    for (const auto& entry : *list)
        EXPECT_EQ(entry.sha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
}

// Covers three outcomes of load_initial_manifest: accepted, wrong signature, and a correct
// signature over an invalid list. The function must follow the current build data on each call, as
// a remembered first result would fail the later blocks.
TEST(InitialList, SignatureIsCheckedFirst)
{
    test::SigningKey key;
    const std::string good = test::entries_text({{"system/L2.exe", 1, digest, "initial"}});
    {
        // The block limits the lifetime of the replacement, so it is gone before the next one is
        // installed.
        test::ScopedBuildData data(test::signed_build_data(key, build_data().builtin_catalog, good));
        EXPECT_TRUE(load_initial_manifest());
    }
    {
        BuildData data = test::signed_build_data(key, build_data().builtin_catalog, good);
        // Changed after signing, so the stored signature still belongs to the old text. Both the
        // signature and the JSON are now wrong, and the expected key shows that the signature is
        // looked at first.
        data.builtin_initial_list = "not even JSON";
        test::ScopedBuildData scoped(std::move(data));
        EXPECT_EQ(load_initial_manifest().key(), keys::signature);
    }
    {
        // Here the signature does cover the text, so the check goes on to the content, where an
        // empty list is refused.
        test::ScopedBuildData data(test::signed_build_data(key, build_data().builtin_catalog, "[]"));
        EXPECT_EQ(load_initial_manifest().key(), keys::manifest);
    }
}

} // namespace
} // namespace kd::updater
