/*
 * Keeps compilers running in the background for as long as a BuildLoad object lives. The
 * constructor writes one source file, prepares an environment and spawn settings that the loops
 * share, and starts a shell per loop, noting its process id in m_groups. The destructor works from
 * that list, first signalling each group and then reaping its shell. On Windows both do nothing,
 * so running() stays false.
 */
#include "build_load.h"

#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace kd::bench {

namespace {

// A unit that takes g++ a few seconds at -O2 and leaves a few megabytes of object with its debug data.
constexpr const char* unit_source = R"unit(#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

template<int N> struct Step {
    static std::string run(const std::string& text)
    {
        std::regex pattern("([a-z]+)" + std::to_string(N) + "([0-9]*)");
        std::map<std::string, int> seen;
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            ++seen[(*it)[1].str()];
        std::vector<std::pair<std::string, int>> sorted(seen.begin(), seen.end());
        std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.second > b.second; });
        std::ostringstream out;
        for (auto& [word, count] : sorted)
            out << word << count;
        return Step<N - 1>::run(out.str() + text);
    }
};
template<> struct Step<0> {
    static std::string run(const std::string& text) { return text; }
};

std::unordered_map<std::string, std::function<std::string(const std::string&)>> table()
{
    return {{"a", Step<12>::run}, {"b", [](const std::string& s) { return Step<6>::run(s + s); }}};
}

int main(int argc, char** argv)
{
    auto steps = table();
    return static_cast<int>(steps.at(argc > 1 ? "a" : "b")(argv[0]).size() % 7);
}
)unit";

} // namespace

#if defined(_WIN32)

BuildLoad::BuildLoad(unsigned, const std::filesystem::path&) { }

BuildLoad::~BuildLoad() = default;

#else

BuildLoad::BuildLoad(unsigned processes, const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path source = folder / "unit.cpp";
    {
        // The inner scope closes the file, which flushes it before the first compiler opens it. A
        // failed write returns with m_running still false and no loop started.
        std::ofstream out(source, std::ios::trunc);
        out << unit_source;
        if (!out)
            return;
    }
    // Only the build's own environment changes: ccache would answer every compile after the first.
    std::vector<std::string> environment;
    for (char** item = environ; *item; ++item)
        environment.emplace_back(*item);
    environment.emplace_back("CCACHE_DISABLE=1");
    // Holds pointers into the strings of environment, so that vector must be complete by now: a
    // later addition could move them. The closing null marks the end of the list.
    std::vector<char*> envp;
    for (std::string& item : environment)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes each child the leader of a new group whose id is its own pid, which is why the
    // pid noted below also serves as a group id.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    m_running = true;
    for (unsigned i = 0; i < processes; ++i) {
        // A folder per loop keeps the compilers from overwriting each other's unit.o; loop 2
        // writes to "2/unit.o".
        const std::filesystem::path own = folder / std::to_string(i);
        std::filesystem::create_directories(own, error);
        // After the script, "load" becomes $0, the source $1 and the loop's folder $2. Passing the
        // paths as arguments lets them hold spaces. The loop goes on until a compile fails.
        std::vector<std::string> argv = {"sh", "-c",
            "while g++ -O2 -g -c \"$1\" -o \"$2/unit.o\"; do :; done", "load", source.string(), own.string()};
        std::vector<char*> pointers;
        for (std::string& argument : argv)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        pid_t pid = 0;
        // A failed start clears m_running and stops starting more, but the loops already begun
        // stay in m_groups for the destructor to end.
        if (posix_spawnp(&pid, "sh", &actions, &attributes, pointers.data(), envp.data()) != 0) {
            m_running = false;
            break;
        }
        m_groups.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
}

BuildLoad::~BuildLoad()
{
    // A negative id addresses the whole group: for 4321, kill gets -4321.
    for (long group : m_groups)
        ::kill(static_cast<pid_t>(-group), SIGTERM); // the loop's shell and the compiler it runs
    // A second pass, so that no loop keeps compiling while another is waited for. The wait is
    // repeated only when a signal interrupts it; any other error moves on.
    for (long group : m_groups) {
        int status = 0;
        while (::waitpid(static_cast<pid_t>(group), &status, 0) < 0 && errno == EINTR) {
        }
    }
}

#endif

} // namespace kd::bench
