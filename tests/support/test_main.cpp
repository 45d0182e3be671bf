#include "common/process_flags.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_tray_icon.h"

#include <gtest/gtest.h>

namespace {

// Every test starts on a fake that behaves like plain Linux and on the process's flags as at start,
// whatever the previous test injected or set.
class ResetFake : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        kd::platform::fake().reset();
        kd::platform::fake_desktop().reset();
        kd::platform::fake_tray_icon().reset();
        kd::flags::reset_for_testing();
    }
};

} // namespace

int main(int argc, char** argv)
{
    static kd::platform::FakePlatform platform;
    kd::platform::install_fake(platform);
    static kd::platform::FakeDesktop desktop;
    kd::platform::install_fake_desktop(desktop);
    static kd::platform::FakeTrayIcon tray_icon;
    kd::platform::install_fake_tray_icon(tray_icon);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ResetFake);
    return RUN_ALL_TESTS();
}
