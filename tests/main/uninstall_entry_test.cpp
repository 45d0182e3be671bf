#include "main/uninstall_entry.h"

#include "common/utf8.h"
#include "main/single_instance.h"
#include "platform/fake/fake_platform.h"
#include "support/launcher_run.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace kd::app {
namespace {

using platform::StoredValue;
using platform::ValueOperation;
using platform::ValueType;

const std::u16string key(uninstall_key);
const std::u16string location(install_location_value);
const std::u16string version_name(display_version_value);
// "1.0.3" and its terminating NUL: 12 bytes.
const std::u16string written_version(u"1.0.3\0", 6);

std::u16string nul_terminated(std::u16string text)
{
    text.push_back(u'\0');
    return text;
}

std::optional<StoredValue> display_version()
{
    StoredValue value;
    if (platform::fake().values().get(key, version_name, value) != 0)
        return std::nullopt;
    return value;
}

TEST(UninstallEntry, WritesTheVersionOnlyForTheInstalledExecutableInTheRecordedFolder)
{
    const std::u16string folder = u"/opt/Kestrova Drulk";
    struct Case {
        const char* name;
        std::string executable;
        std::optional<StoredValue> install_location; // none: the value is missing
        bool written;
    };
    const Case cases[] = {
        {"same folder", "/opt/Kestrova Drulk/Kestrova-Drulk.exe", StoredValue{ValueType::string, nul_terminated(folder)}, true},
        {"folder in other letter case", "/opt/Kestrova Drulk/Kestrova-Drulk.exe",
         StoredValue{ValueType::string, nul_terminated(u"/opt/kestrova drulk")}, false},
        {"trailing backslash", "/opt/Kestrova Drulk/Kestrova-Drulk.exe",
         StoredValue{ValueType::string, nul_terminated(folder + u"\\")}, false},
        {"trailing separator", "/opt/Kestrova Drulk/Kestrova-Drulk.exe",
         StoredValue{ValueType::string, nul_terminated(folder + u"/")}, false},
        {"stored without its NUL", "/opt/Kestrova Drulk/Kestrova-Drulk.exe", StoredValue{ValueType::string, folder}, false},
        {"two NULs", "/opt/Kestrova Drulk/Kestrova-Drulk.exe",
         StoredValue{ValueType::string, nul_terminated(nul_terminated(folder))}, false},
        {"a parent folder", "/opt/Kestrova Drulk/Kestrova-Drulk.exe", StoredValue{ValueType::string, nul_terminated(u"/opt")}, false},
        {"not a string", "/opt/Kestrova Drulk/Kestrova-Drulk.exe", StoredValue{ValueType::other, nul_terminated(folder)}, false},
        {"entry missing", "/opt/Kestrova Drulk/Kestrova-Drulk.exe", std::nullopt, false},
        {"name in other letter case", "/opt/Kestrova Drulk/kestrova-drulk.exe",
         StoredValue{ValueType::string, nul_terminated(folder)}, false},
        {"name without extension", "/opt/Kestrova Drulk/Kestrova-Drulk", StoredValue{ValueType::string, nul_terminated(folder)}, false},
        {"longer name", "/opt/Kestrova Drulk/Kestrova-Drulk.exe.old",
         StoredValue{ValueType::string, nul_terminated(folder)}, false},
        {"this build's own name", "/opt/Kestrova Drulk/kestrova-drulk", StoredValue{ValueType::string, nul_terminated(folder)}, false},
        {"no folder", "Kestrova-Drulk.exe", StoredValue{ValueType::string, nul_terminated(u"")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake().reset();
        platform::fake().set_executable_path(platform::Path(c.executable));
        if (c.install_location)
            ASSERT_EQ(platform::fake().values().set(key, location, *c.install_location), 0u);
        EXPECT_EQ(refresh_uninstall_entry(), c.written);
        auto version = display_version();
        EXPECT_EQ(version.has_value(), c.written);
        if (version) {
            EXPECT_EQ(version->type, ValueType::string);
            EXPECT_EQ(version->text, written_version);
        }
        EXPECT_EQ(platform::fake().values().calls(ValueOperation::set), (c.install_location ? 1u : 0u) + (c.written ? 1u : 0u));
    }
}

TEST(UninstallEntry, TheRecordedFolderMustFitTheReadBuffer)
{
    // 2048 bytes hold 1024 code units: a folder of 1023 characters and its NUL, and no more.
    for (std::size_t length : {1023u, 1024u}) {
        SCOPED_TRACE(length);
        platform::fake().reset();
        const std::string folder = "/" + std::string(length - 1, 'k');
        platform::fake().set_executable_path(platform::Path(folder) / "Kestrova-Drulk.exe");
        const std::u16string stored = nul_terminated(std::u16string(u"/") + std::u16string(length - 1, u'k'));
        ASSERT_EQ(platform::fake().values().set(key, location, {ValueType::string, stored}), 0u);
        EXPECT_EQ(refresh_uninstall_entry(), length == 1023);
        EXPECT_EQ(display_version().has_value(), length == 1023);
    }
}

TEST(UninstallEntry, FailuresOfTheStoreOrTheSystemAreIgnored)
{
    auto& fake = platform::fake();
    fake.set_executable_path(platform::Path("/opt/kd/Kestrova-Drulk.exe"));
    ASSERT_EQ(fake.values().set(key, location, {ValueType::string, nul_terminated(u"/opt/kd")}), 0u);

    fake.values().force_status(ValueOperation::set, 5);
    EXPECT_TRUE(refresh_uninstall_entry());
    EXPECT_FALSE(display_version());

    fake.values().force_status(ValueOperation::get, 1009);
    EXPECT_FALSE(refresh_uninstall_entry());
    EXPECT_FALSE(display_version());

    fake.inject({.operation = platform::Operation::executable_path});
    EXPECT_FALSE(refresh_uninstall_entry());
    EXPECT_FALSE(display_version());

    EXPECT_TRUE(refresh_uninstall_entry());
    EXPECT_TRUE(display_version());
}

TEST(UninstallEntry, TheInstalledLauncherRefreshesTheFileBackedEntryAtItsStart)
{
    namespace fs = std::filesystem;
    test::TempDir home;
    ::chmod(home.path().c_str(), 0700);
    const std::string config = (home / "config").string();
    // The test reads and writes the store as the launcher does; the launchers it starts see the same folders.
    test::ScopedEnv config_home("XDG_CONFIG_HOME", config);
    platform::LinuxPlatform store;
    auto& fake = platform::fake();
    fake.set_env("XDG_CONFIG_HOME", config);
    fake.set_env("XDG_RUNTIME_DIR", home.path().string());
    fake.set_env("TMPDIR", home.path().string());
    fake.set_env("DISPLAY", std::nullopt);
    fake.set_env("WAYLAND_DISPLAY", std::nullopt);

    // The launchers hand over to this process at once, after their refresh and before any window.
    InstanceOutcome held = claim_single_instance();
    ASSERT_EQ(held.start, InstanceStart::first);

    struct Case {
        const char* name;
        std::string file_name;
        bool written;
    };
    const Case cases[] = {
        {"installed name", "Kestrova-Drulk.exe", true},
        {"other letter case", "kestrova-drulk.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = home / c.name;
        fs::create_directories(folder);
        fs::copy_file(KD_LAUNCHER, folder / c.file_name);
        ASSERT_EQ(store.set_value(key, location, {ValueType::string, nul_terminated(utf8_to_utf16(folder.string()))}), 0u);
        (void)store.delete_value(key, version_name);

        EXPECT_EQ(test::run_program(folder / c.file_name), 0);
        StoredValue version;
        EXPECT_EQ(store.get_value(key, version_name, version), c.written ? 0u : 2u);
        if (c.written)
            EXPECT_EQ(version.text, written_version);
    }
}

} // namespace
} // namespace kd::app
