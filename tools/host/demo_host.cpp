// The local demo host: serves folders made by `kd_gen_build_data develop` and `demo` (the game client's
// release and blobs, the web site's content and mod catalog) and `launcher` (a launcher release) on
// 127.0.0.1 until it is told to stop.
//
//   kd-demo-host --root FOLDER [--root FOLDER...] [--port N] [--stop-with-parent 1] [--rate BYTES_PER_SECOND]
//
// Every folder is served from the host's root; a file of a later folder takes the place of the same path
// in an earlier one. Prints one line
// "kd-demo-host: serving FOLDER[, FOLDER...] at http://127.0.0.1:PORT (N files)" once it accepts
// connections; stops on SIGTERM, SIGINT or SIGHUP and exits 0. Port 0 (the default) lets the system choose.
// With --stop-with-parent 1 it also stops when the process that started it ends, however that ends.
// With --rate every connection sends at most that many bytes a second (0, the default: no cap), so a
// download lasts long enough to be paused and resumed from the launcher's window.
#include "host/http_server.h"
#include "host/serve_folder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::vector<std::string> roots;
    long port = 0;
    bool with_parent = false;
    long long rate = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--root")
            roots.push_back(argv[i + 1]);
        else if (name == "--port")
            port = std::strtol(argv[i + 1], nullptr, 10);
        else if (name == "--stop-with-parent")
            with_parent = std::string(argv[i + 1]) == "1";
        else if (name == "--rate")
            rate = std::strtoll(argv[i + 1], nullptr, 10);
        else
            roots.clear(), i = argc;
    }
    if (roots.empty() || argc % 2 == 0 || port < 0 || port > 65535 || rate < 0) {
        std::fprintf(stderr,
            "usage: kd-demo-host --root FOLDER [--root FOLDER...] [--port N] [--stop-with-parent 1] [--rate BYTES_PER_SECOND]\n");
        return 2;
    }
    std::string served;
    for (const std::string& root : roots) {
        if (!std::filesystem::is_directory(root)) {
            std::fprintf(stderr, "kd-demo-host: %s is not a folder\n", root.c_str());
            return 1;
        }
        served += (served.empty() ? "" : ", ") + root;
    }

    // Every thread of the server inherits the mask, so the stop signals reach only sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    if (with_parent) {
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) // it ended before the request took hold
            return 0;
    }

    try {
        kd::host::HttpServer server({.port = static_cast<std::uint16_t>(port)});
        if (!server.setup_error().empty()) {
            std::fprintf(stderr, "kd-demo-host: %s\n", server.setup_error().c_str());
            return 1;
        }
        std::size_t files = 0;
        for (const std::string& root : roots)
            files += kd::host::serve_folder(server, root);
        if (rate > 0)
            server.set_default_reply({.bytes_per_second = static_cast<std::uint64_t>(rate)});
        std::printf("kd-demo-host: serving %s at %s (%zu files)\n", served.c_str(), server.base_url().c_str(), files);
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kd-demo-host: %s\n", error.what());
        return 1;
    }
    return 0;
}
