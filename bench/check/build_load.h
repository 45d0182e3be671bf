#pragma once

#include <filesystem>
#include <vector>

namespace kd::bench {

// Keeps the machine as busy as a team building at once does: `processes` shell loops, each compiling one
// C++ file with g++ -O2 -g (ccache off) over and over into a folder of its own below `folder`. That takes
// the processors and, through the objects written, the disk's writeback, which is what slows every flush
// of the launcher's. Linux only.
class BuildLoad {
public:
    BuildLoad(unsigned processes, const std::filesystem::path& folder);
    // Ends every loop it started (each is a process group of its own) and waits for them.
    ~BuildLoad();
    BuildLoad(const BuildLoad&) = delete;
    BuildLoad& operator=(const BuildLoad&) = delete;

    // Whether every loop started; the benchmark ends when not.
    bool running() const { return m_running; }

private:
    std::vector<long> m_groups; // the id of each loop, which leads a process group of its own
    bool m_running = false;
};

} // namespace kd::bench
