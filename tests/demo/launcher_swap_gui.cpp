// A copy of the built launcher of the demo configuration updates itself as a player sees it in the demo:
// the demo host serves its launcher release (a newer version whose package is the same build without its
// debugging sections, signed with the development keys the build trusts), the launcher's page offers it,
// the test clicks its apply button, and the launcher swaps its own file, starts the new build with
// "--after-launcher-update <pid>" and ends; the new build opens its window, and the built launcher is
// untouched. Runs on a virtual display inside a D-Bus session of its own (ctest entry
// launcher_swap_gui_test); every process it starts is ended and collected, also on failure.
#include "common/build_platform.h"
#include "host/http_server.h"
#include "host/serve_folder.h"
#include "support/child_processes.h"
#include "support/temp_dir.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace kd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

bool has_id(AtspiAccessible* node, const char* id)
{
    GHashTable* attributes = atspi_accessible_get_attributes(node, nullptr);
    if (!attributes)
        return false;
    const char* value = static_cast<const char*>(g_hash_table_lookup(attributes, "id"));
    bool found = value && std::string_view(value) == id;
    g_hash_table_unref(attributes);
    return found;
}

bool usable(AtspiAccessible* node)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    bool ok = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING)
        && atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
    if (states)
        g_object_unref(states);
    return ok;
}

std::optional<Box> find_button(AtspiAccessible* node, const char* id, int depth)
{
    if (depth > 64)
        return std::nullopt;
    if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON && has_id(node, id) && usable(node)) {
        std::optional<Box> box;
        if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
            if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                if (rect->width > 0 && rect->height > 0)
                    box = Box{rect->x, rect->y, rect->width, rect->height};
                g_free(rect);
            }
            g_object_unref(component);
        }
        return box;
    }
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child)
            continue;
        auto found = find_button(child, id, depth + 1);
        g_object_unref(child);
        if (found)
            return found;
    }
    return std::nullopt;
}

// Where the page of the process shows the enabled button of that element id, as the accessibility tree
// of the web view tells it; none while the page shows no such button.
std::optional<Box> page_button(pid_t pid, const char* id)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    std::optional<Box> found;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid))
            found = find_button(app, id, 0);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

bool visible_window(pid_t pid)
{
    const std::string search = "timeout 60 xdotool search --sync --onlyvisible --pid " + std::to_string(pid)
        + " --name '^Kestrova Drulk$' >/dev/null";
    return std::system(search.c_str()) == 0;
}

// When the process started, in seconds of CLOCK_BOOTTIME.
double started_at(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double boot_clock()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string read_all(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(LauncherSwap, ThePlayerAppliesTheOfferedReleaseAndTheNewBuildTakesOver)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    test::adopt_orphans();
    atspi_init();

    test::TempDir temp;
    const fs::path folder = temp / "Kestrova Drulk";
    const fs::path exe = folder / "Kestrova-Drulk.exe";
    fs::create_directories(folder);
    // The demo runs a copy of the built launcher, never the build itself.
    fs::copy_file(KD_LAUNCHER, exe);
    const std::string built = read_all(KD_LAUNCHER);
    const std::string old_build = read_all(exe);
    const std::string package_path = "/launcher/" KD_DEMO_RELEASE_VERSION "/" + std::string(launcher_package_name);
    const std::string new_build = read_all(fs::path(KD_DEMO_RELEASE) / package_path.substr(1));
    ASSERT_FALSE(new_build.empty()) << "the demo release has no package";
    ASSERT_NE(new_build, old_build) << "the demo package is the build itself";

    host::HttpServer server(host::ServerOptions{.port = KD_DEMO_PORT});
    ASSERT_EQ(server.setup_error(), "") << "the demo host's port is taken";
    host::serve_folder(server, KD_DEVDATA_HOST);
    host::serve_folder(server, KD_DEMO_RELEASE);

    // The launcher's profile, runtime and temporary folders are the test's own.
    for (const char* name : {"home", "run", "tmp"}) {
        fs::create_directories(temp / name);
        fs::permissions(temp / name, fs::perms::owner_all);
    }
    std::vector<std::string> environment = {
        "HOME=" + (temp / "home").string(),
        "XDG_DATA_HOME=" + (temp / "home" / "data").string(),
        "XDG_CONFIG_HOME=" + (temp / "home" / "config").string(),
        "XDG_CACHE_HOME=" + (temp / "home" / "cache").string(),
        "XDG_RUNTIME_DIR=" + (temp / "run").string(),
        "TMPDIR=" + (temp / "tmp").string(),
    };
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "LSAN_OPTIONS", "ASAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }

    test::ChildGroup group;
    const pid_t old_pid = group.start(exe, {exe.string()}, environment, folder);
    ASSERT_GT(old_pid, 0);
    ASSERT_TRUE(visible_window(old_pid)) << "no window of the launcher";

    // The page offers the release by itself; the player clicks its apply button.
    std::optional<Box> apply;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!(apply = page_button(old_pid, "getApp")) && test::process_alive(old_pid)
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(apply) << "the page offers no update";
    EXPECT_EQ(server.requests(package_path).size(), 0u) << "nothing before the player's choice";
    const std::string click = "xdotool mousemove --sync " + std::to_string(apply->x + apply->width / 2) + " "
        + std::to_string(apply->y + apply->height / 2) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);

    ASSERT_TRUE(server.wait_for_requests(package_path, 1, 60s)) << "the package is not fetched";
    EXPECT_EQ(test::wait_child(old_pid, 120s), 0) << "the old build ends after the update";
    const double old_ended = boot_clock();

    // The new build: started by the old one with the switch and its id, still running, now this process's.
    const std::vector<pid_t> restarted = test::processes_with_arguments({"--after-launcher-update", std::to_string(old_pid)});
    ASSERT_EQ(restarted.size(), 1u) << "no restarted launcher";
    const pid_t new_pid = restarted[0];
    EXPECT_EQ(test::process_arguments(new_pid).front(), exe.string());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(new_pid) + "/exe"), exe);
    EXPECT_LT(started_at(new_pid), old_ended) << "it was started before the old build ended";

    EXPECT_TRUE(read_all(exe) == new_build) << "the launcher's name does not hold the new package";
    EXPECT_TRUE(read_all(folder / (".kd-" + std::to_string(old_pid) + ".previous")) == old_build)
        << "the old build is not kept";
    EXPECT_FALSE(fs::exists(folder / (".kd-" + std::to_string(old_pid) + ".pending")));

    // Once the old process is gone the new one goes on with its start-up and opens its window.
    EXPECT_TRUE(visible_window(new_pid)) << "no window of the new build";
    EXPECT_TRUE(test::process_alive(new_pid));
    EXPECT_TRUE(read_all(KD_LAUNCHER) == built) << "the built launcher was changed";
}

} // namespace
} // namespace kd
