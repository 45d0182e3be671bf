// A stand-in for the game client. What it does comes from its environment:
//   KD_FAKE_GAME_REPORT    a file it writes first: the descriptors it inherited besides the standard streams
//                          ("fds:" and their numbers), its working folder ("cwd:") and its arguments ("argv:")
//   KD_FAKE_GAME_OPEN_ARG  "1": after the report it opens its first argument and keeps it open, as Wine
//                          holds the program it runs
//   KD_FAKE_GAME_HOLD      a FIFO: it runs until the writer of the FIFO closes it
//   KD_FAKE_GAME_SLEEP_MS  it runs this many milliseconds
//   KD_FAKE_GAME_EXIT      its exit code (0 when unset)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string inherited_descriptors()
{
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return "unreadable";
    int own = dirfd(dir);
    while (dirent* item = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end != '\0' || fd <= 2 || fd == own)
            continue;
        list += ' ';
        list += item->d_name;
    }
    closedir(dir);
    return list;
}

void write_report(const char* path, int argc, char** argv)
{
    std::string text = "fds:" + inherited_descriptors() + "\n";
    char cwd[4096];
    text += "cwd:" + std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    text += "argv:";
    for (int i = 0; i < argc; ++i)
        text += std::string(i ? " " : "") + argv[i];
    text += "\n";
    if (FILE* out = std::fopen(path, "w")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* report = std::getenv("KD_FAKE_GAME_REPORT"))
        write_report(report, argc, argv);
    if (const char* open_arg = std::getenv("KD_FAKE_GAME_OPEN_ARG"); open_arg && std::strcmp(open_arg, "1") == 0 && argc > 1)
        (void)open(argv[1], O_RDONLY | O_CLOEXEC);
    if (const char* hold = std::getenv("KD_FAKE_GAME_HOLD")) {
        int fd = open(hold, O_RDONLY | O_CLOEXEC);
        char buffer[64];
        while (fd >= 0) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        if (fd >= 0)
            close(fd);
    }
    if (const char* sleep_ms = std::getenv("KD_FAKE_GAME_SLEEP_MS")) {
        long ms = std::strtol(sleep_ms, nullptr, 10);
        timespec duration{ms / 1000, (ms % 1000) * 1000000};
        while (nanosleep(&duration, &duration) != 0 && errno == EINTR) {
        }
    }
    const char* code = std::getenv("KD_FAKE_GAME_EXIT");
    return code ? static_cast<int>(std::strtol(code, nullptr, 10)) : 0;
}
