#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kd::test {

// The words of a line a test program printed, split at white space.
inline std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

} // namespace kd::test
