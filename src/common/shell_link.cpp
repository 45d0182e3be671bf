/*
 * Keeps one process-wide set of hooks behind a mutex. The hook questions share a lookup that
 * answers false when no hook is set, while the launcher questions read process flags and bypass
 * the hooks.
 */
#include "common/shell_link.h"

#include "common/process_flags.h"

#include <mutex>

namespace kd::shell {

namespace {

std::mutex s_mutex;
Answers s_answers;

bool ask(std::function<bool()> Answers::*question)
{
    // The lock ends before the call because s_mutex is not recursive: a hook that asked another of
    // these questions, or installed answers, would otherwise deadlock here.
    std::function<bool()> answer;
    {
        std::lock_guard<std::mutex> held(s_mutex);
        answer = s_answers.*question;
    }
    return answer ? answer() : false;
}

} // namespace

void install_answers(Answers answers)
{
    std::lock_guard<std::mutex> held(s_mutex);
    if (answers.is_self_test)
        s_answers.is_self_test = std::move(answers.is_self_test);
    if (answers.online_switch)
        s_answers.online_switch = std::move(answers.online_switch);
    if (answers.site_maintenance_active)
        s_answers.site_maintenance_active = std::move(answers.site_maintenance_active);
}

void reset_answers()
{
    std::lock_guard<std::mutex> held(s_mutex);
    s_answers = Answers{};
}

bool is_self_test()
{
    return ask(&Answers::is_self_test);
}

bool online_switch()
{
    return ask(&Answers::online_switch);
}

bool site_maintenance_active()
{
    return ask(&Answers::site_maintenance_active);
}

bool launcher_required()
{
    return flags::launcher_required.load();
}

bool launcher_applying()
{
    return flags::launcher_applying.load();
}

} // namespace kd::shell
