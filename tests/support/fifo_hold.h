#pragma once

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace kd::test {

// Holds the fake game on its KD_FAKE_GAME_HOLD FIFO. Opening the FIFO for writing returns once the game has
// opened it for reading; from then on the game runs until release() (or the destructor) closes the writer.
// Lets a test decide when a real game process ends without sleeping.
class FifoHold {
public:
    explicit FifoHold(const std::filesystem::path& fifo) : m_fd(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC)) { }
    ~FifoHold() { release(); }
    FifoHold(const FifoHold&) = delete;
    FifoHold& operator=(const FifoHold&) = delete;

    bool held() const { return m_fd >= 0; }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

} // namespace kd::test
