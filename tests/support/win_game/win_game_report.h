#pragma once
// Reads the report of the Windows game stand-in (win_game.cpp): one "name: value" line each.

#include <map>
#include <string>

namespace kd::test {

inline std::map<std::string, std::string> win_game_report(const std::string& text)
{
    std::map<std::string, std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (auto colon = line.find(": "); colon != std::string::npos)
            lines[line.substr(0, colon)] = line.substr(colon + 2);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

} // namespace kd::test
