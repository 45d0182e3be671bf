/*
 * Checks the Linux platform's key and value store, which keeps the launcher's settings in a JSON
 * file and answers for the game client's keys from a Wine prefix. Each test gets a fresh temporary
 * folder and a platform that reads its environment from a map, so the variables decide where the
 * store or prefix is looked for. Statuses are plain numbers: 0 is success, 2 a missing value in a
 * key that exists, 3 a missing key, and 1009 a store or prefix that is there but cannot be read.
 */
#include "platform/linux/linux_platform.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace kd::platform {
namespace {

using namespace std::string_literals;

// A key of the launcher's own (the game client's keys live in the Wine prefix instead).
const std::u16string language_key = u"Software\\Kestrova Drulk\\Launcher\\UI\\Language";
const std::u16string client_key = u"Software\\Kestrova Drulk\\Client\\UI\\Language";

// The real store, with the environment it reads replaced.
class StorePlatform : public LinuxPlatform {
public:
    // Tests change this map between calls, so they rely on the store looking its variables up
    // again for each operation.
    std::map<std::string, std::string> variables;
    std::optional<std::string> env(const std::string& name) override
    {
        // A name that is absent gives nullopt, while one set to "" gives an empty string; the
        // WINEPREFIX cases need both.
        auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional(it->second);
    }
};

class ValueStore : public testing::Test {
protected:
    // Names the config folder without creating it, so a test can put a link at that path first.
    ValueStore() { platform.variables["XDG_CONFIG_HOME"] = (dir / "config").string(); }
    // Holds only for the XDG_CONFIG_HOME set in the constructor; a test that replaces the
    // variables spells out its own paths.
    std::filesystem::path store_file() const { return dir / "config/kestrova-drulk/values.json"; }

    test::TempDir dir;
    StorePlatform platform;
};

TEST_F(ValueStore, KeepsDataUnitForUnitAndMatchesIgnoringCase)
{
    StoredValue out;
    EXPECT_EQ(platform.get_value(language_key, u"Lang", out), 3u) << "no store yet: the key is missing";

    struct Case {
        const char* name;
        StoredValue value;
    };
    // The s suffix keeps embedded NULs: u"uk\0"s has three units, where the plain literal would
    // end at two. A lone surrogate has no valid UTF-8 form, so an ordinary text conversion on the
    // way to JSON would lose it.
    const Case cases[] = {
        {"text with its NUL", {ValueType::string, u"uk\0"s}},
        {"text without NUL", {ValueType::string, u"ru"}},
        {"lone surrogate and trailing NULs", {ValueType::string, u"\xD800x\0\0"s}},
        {"another type", {ValueType::other, u"\x0001\x0002"}},
        {"empty", {ValueType::string, u""}},
    };
    // All cases write the same value, so each one after the first also replaces a text of another
    // length.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(platform.set_value(language_key, u"Lang", c.value), 0u);
        StoredValue read;
        ASSERT_EQ(platform.get_value(u"SOFTWARE\\kestrova drulk\\launcher\\ui\\language", u"LANG", read), 0u);
        EXPECT_EQ(read.type, c.value.type);
        EXPECT_EQ(read.text, c.value.text);
    }
    EXPECT_EQ(platform.get_value(language_key, u"Other", out), 2u);
    EXPECT_EQ(platform.get_value(u"Software\\Other", u"Lang", out), 3u);

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(store_file().parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"values.json"}) << "no temporary file stays";
}

TEST_F(ValueStore, DeletesOneValueAndKeepsTheKey)
{
    ASSERT_EQ(platform.set_value(language_key, u"Lang", {ValueType::string, u"en"}), 0u);
    // The second value keeps the key in use, so the 2 expected after the delete means that the
    // value alone is gone.
    ASSERT_EQ(platform.set_value(language_key, u"Other", {ValueType::string, u"x"}), 0u);
    EXPECT_EQ(platform.delete_value(language_key, u"lang"), 0u);
    StoredValue out;
    EXPECT_EQ(platform.get_value(language_key, u"Lang", out), 2u);
    EXPECT_EQ(platform.get_value(language_key, u"Other", out), 0u);
    EXPECT_EQ(platform.delete_value(language_key, u"Lang"), 2u);
    EXPECT_EQ(platform.delete_value(u"Software\\Missing", u"Lang"), 3u);
}

TEST_F(ValueStore, FindsItsFolderFromTheEnvironment)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        const char* file; // below the temporary folder; nullptr: no store can exist
    };
    const std::string home = (dir / "home").string();
    const Case cases[] = {
        {"config home", {{"XDG_CONFIG_HOME", (dir / "xdg").string()}, {"HOME", home}}, "xdg/kestrova-drulk/values.json"},
        {"relative config home is ignored", {{"XDG_CONFIG_HOME", "xdg"}, {"HOME", home}},
         "home/.config/kestrova-drulk/values.json"},
        {"home only", {{"HOME", home}}, "home/.config/kestrova-drulk/values.json"},
        {"neither", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before wrote, so a file found below comes from this case.
        std::filesystem::remove_all(dir / "xdg");
        std::filesystem::remove_all(dir / "home");
        std::filesystem::create_directory(dir / "home");
        // Replaces the whole map, the fixture's XDG_CONFIG_HOME included; otherwise the last case
        // would still have a folder.
        platform.variables = c.variables;
        auto status = platform.set_value(language_key, u"Lang", {ValueType::string, u"uk"});
        StoredValue out;
        if (c.file) {
            EXPECT_EQ(status, 0u);
            EXPECT_TRUE(std::filesystem::is_regular_file(dir / c.file));
            EXPECT_EQ(platform.get_value(language_key, u"Lang", out), 0u);
        } else {
            EXPECT_NE(status, 0u);
            EXPECT_EQ(platform.get_value(language_key, u"Lang", out), 3u);
        }
    }
}

TEST_F(ValueStore, WritesThroughALinkedConfigFolder)
{
    std::filesystem::create_directory(dir / "dotfiles");
    // The link sits where the fixture's XDG_CONFIG_HOME points, so the store has to follow it and
    // write into dotfiles.
    std::filesystem::create_directory_symlink(dir / "dotfiles", dir / "config");
    ASSERT_EQ(platform.set_value(language_key, u"Lang", {ValueType::string, u"en\0"s}), 0u);
    StoredValue out;
    ASSERT_EQ(platform.get_value(language_key, u"Lang", out), 0u);
    EXPECT_EQ(out.text, u"en\0"s);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "dotfiles/kestrova-drulk/values.json"));

    // The store's own folder is never a link.
    std::filesystem::remove_all(dir / "dotfiles/kestrova-drulk");
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "dotfiles/kestrova-drulk");
    EXPECT_NE(platform.set_value(language_key, u"Lang", {ValueType::string, u"uk\0"s}), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

TEST_F(ValueStore, LeavesAStoreItCannotReadAlone)
{
    // Text that is no JSON, JSON whose top level is no object, and an object whose key holds a
    // number instead of its values.
    const char* contents[] = {"not json", "[]", "{\"software\\\\x\": 1}"};
    for (const char* text : contents) {
        SCOPED_TRACE(text);
        test::write_file(store_file(), text);
        StoredValue out;
        EXPECT_EQ(platform.get_value(u"Software\\X", u"V", out), 1009u);
        EXPECT_NE(platform.set_value(u"Software\\X", u"V", {ValueType::string, u"a"}), 0u);
        // A write must not replace a damaged store with a new one, as that would lose whatever can
        // still be saved from it.
        EXPECT_EQ(test::read_file(store_file()), text);
    }
    // Here the damage lies one level deeper: the value's entry has a type and nothing else. It
    // reads as 1009, not as a missing value.
    test::write_file(store_file(), R"({"software\\x": {"v": {"type": 1}}})");
    StoredValue out;
    EXPECT_EQ(platform.get_value(u"Software\\X", u"V", out), 1009u);
}

TEST_F(ValueStore, GameClientValuesAreTheWinePrefixsAndNoReadMakesAPrefix)
{
    // No Wine here (no PATH, no setting): the real Wine is tried in the Wine launch tests.
    struct Case {
        const char* name;
        std::optional<std::string> prefix_variable;
        std::filesystem::path prefix;
        bool prefix_made; // a prefix folder with its drive
        std::uint32_t read_status;
    };
    const Case cases[] = {
        {"WINEPREFIX names no prefix", (dir / "prefix").string(), dir / "prefix", false, 3u},
        {"the default prefix does not exist", std::nullopt, dir / "home/.wine", false, 3u},
        {"empty WINEPREFIX is the default", "", dir / "home/.wine", false, 3u},
        {"a prefix without Wine cannot be read", (dir / "made").string(), dir / "made", true, 1009u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.variables.erase("WINEPREFIX");
        if (c.prefix_variable)
            platform.variables["WINEPREFIX"] = *c.prefix_variable;
        platform.variables["HOME"] = (dir / "home").string();
        if (c.prefix_made)
            std::filesystem::create_directories(c.prefix / "drive_c");
        StoredValue out;
        EXPECT_EQ(platform.get_value(client_key, u"Lang", out), c.read_status);
        EXPECT_EQ(platform.get_value(u"software\\KESTROVA DRULK\\client", u"Lang", out), c.read_status);
        EXPECT_NE(platform.set_value(client_key, u"Lang", {ValueType::string, u"en\0"s}), 0u) << "no Wine to write it";
        // Covers the failed write too: neither it nor the reads may make a prefix folder.
        EXPECT_EQ(std::filesystem::exists(c.prefix), c.prefix_made);
        EXPECT_FALSE(std::filesystem::exists(store_file())) << "never the launcher's own store";
    }
    // A key that only begins like the client's is the launcher's own.
    EXPECT_EQ(platform.set_value(u"Software\\Kestrova Drulk\\ClientOther", u"Lang", {ValueType::string, u"en"}), 0u);
    EXPECT_TRUE(std::filesystem::exists(store_file()));
}

} // namespace
} // namespace kd::platform
