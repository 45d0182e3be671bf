#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kd::test {

namespace detail {

inline void set_env(const char* name, const char* value)
{
#if defined(_WIN32)
    _putenv_s(name, value); // also the process environment block, which the platform layer reads
#else
    ::setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name)
{
#if defined(_WIN32)
    _putenv_s(name, ""); // an empty value removes the variable
#else
    ::unsetenv(name);
#endif
}

} // namespace detail

// Sets an environment variable for one scope and puts back what was there before. Tests only, while no
// other thread reads the environment.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        detail::set_env(name, value.c_str());
    }
    ~ScopedEnv()
    {
        if (m_old)
            detail::set_env(m_name.c_str(), m_old->c_str());
        else
            detail::unset_env(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace kd::test
