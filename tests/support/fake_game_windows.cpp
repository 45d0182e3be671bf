// The game stand-in of the Windows tests (a console program, built without the C++ runtime's options).
// What it does comes from its environment:
//   KD_FAKE_GAME_REPORT    a file it writes first: its working folder ("cwd:") and its arguments ("argv:")
//   KD_FAKE_GAME_SLEEP_MS  it runs this many milliseconds
//   KD_FAKE_GAME_EXIT      its exit code (0 when unset)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (const char* report = std::getenv("KD_FAKE_GAME_REPORT")) {
        char cwd[MAX_PATH * 4] = {};
        DWORD length = GetCurrentDirectoryA(sizeof cwd, cwd);
        std::string text = "cwd:" + std::string(length ? cwd : "?") + "\nargv:";
        for (int i = 0; i < argc; ++i)
            text += std::string(i ? " " : "") + argv[i];
        text += "\n";
        if (FILE* out = std::fopen(report, "w")) {
            std::fputs(text.c_str(), out);
            std::fclose(out);
        }
    }
    if (const char* sleep_ms = std::getenv("KD_FAKE_GAME_SLEEP_MS"))
        Sleep(static_cast<DWORD>(std::strtoul(sleep_ms, nullptr, 10)));
    const char* code = std::getenv("KD_FAKE_GAME_EXIT");
    return code ? static_cast<int>(std::strtol(code, nullptr, 10)) : 0;
}
