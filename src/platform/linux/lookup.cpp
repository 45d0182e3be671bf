/*
 * Cuts a path into its folders and its last component, and opens the folder part as an O_PATH
 * descriptor while refusing symbolic links in it. The last component is handed back as text only,
 * neither opened nor checked, so the caller must refuse a link there itself. One openat2 call does
 * the lookup, or a step-by-step walk where that call fails its probe or the test switch is set.
 * Both ways return an errno value and fill the output descriptor only on success.
 */
#include "platform/linux/lookup.h"

#include <atomic>
#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kd::platform::lookup {

namespace {

std::atomic<bool> s_walk_for_testing{false};

long openat2_call(int dirfd, const char* path, int flags, unsigned long long resolve)
{
    // Zeroed because openat2 rejects a nonzero mode when no file is being created.
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = resolve;
    return ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
}

// Kernels before 5.6, and sandboxes that filter the call, lack openat2: the walk stands in for it.
bool have_openat2()
{
    // Probed once per process; the test switch below is read on each call, so it can change later.
    static const bool available = [] {
        long fd = openat2_call(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
        if (fd < 0)
            return false;
        ::close(static_cast<int>(fd));
        return true;
    }();
    return available && !s_walk_for_testing.load();
}

// The views point into the text given to split, which must outlive them.
struct Pieces {
    bool absolute = false;
    std::vector<std::string_view> folders; // the components before the last
    std::string_view last;                 // empty when the path has no component
};

Pieces split(std::string_view text)
{
    Pieces pieces;
    pieces.absolute = !text.empty() && text.front() == '/';
    std::vector<std::string_view> all;
    std::size_t start = 0;
    // Runs one step past the end so that the final component is closed like the others. Empty
    // components vanish: "/a//b/c/" gives folders a and b, and last c.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            if (i > start)
                all.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (!all.empty()) {
        pieces.last = all.back();
        all.pop_back();
    }
    pieces.folders = std::move(all);
    return pieces;
}

// One O_PATH descriptor per component, each checked to be a real folder before the next step.
int walk(const Pieces& pieces, Fd& out)
{
    Fd current(::open(pieces.absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0)
        return errno;
    for (std::string_view piece : pieces.folders) {
        std::string name(piece);
        // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so the type check below
        // is what stops the walk at one.
        Fd next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return errno;
        struct stat st {};
        if (::fstat(next.get(), &st) != 0)
            return errno;
        if (S_ISLNK(st.st_mode))
            return ELOOP;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        // Closes the folder just left, so a deep path holds at most two descriptors here.
        current = std::move(next);
    }
    out = std::move(current);
    return 0;
}

int resolve(const Pieces& pieces, Fd& out)
{
    if (!have_openat2())
        return walk(pieces, out);
    std::string text = pieces.absolute ? "/" : ".";
    for (std::string_view piece : pieces.folders) {
        // Keeps the root from doubling its slash: "/" becomes "/a", while "." becomes "./a".
        if (text.back() != '/')
            text += '/';
        text += piece;
    }
    for (;;) {
        long fd = openat2_call(AT_FDCWD, text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
        if (fd >= 0) {
            out = Fd(static_cast<int>(fd));
            return 0;
        }
        // EAGAIN: a rename raced the lookup; it is safe to look again.
        if (errno != EAGAIN && errno != EINTR)
            return errno;
    }
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int open_parent(const Path& path, Parent& out)
{
    const std::string text = path.string();
    Pieces pieces = split(text);
    if (int error = resolve(pieces, out.folder); error != 0)
        return error;
    out.name = pieces.last.empty() ? "." : std::string(pieces.last);
    return 0;
}

void use_component_walk_for_testing(bool on)
{
    s_walk_for_testing.store(on);
}

} // namespace kd::platform::lookup
