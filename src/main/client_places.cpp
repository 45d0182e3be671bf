#include "main/client_places.h"

#include "common/text_keys.h"
#include "common/utf8.h"
#include "flow/flow_state.h"
#include "game/folder.h"
#include "game/launch.h"
#include "main/switches.h"
#include "platform/desktop.h"

#include <set>

namespace kd::app {

std::vector<platform::Path> client_place_candidates()
{
    std::vector<platform::Path> candidates;
    if (auto program = platform::current().executable_path(); program && program->has_parent_path()) {
        const platform::Path folder = program->parent_path();
        candidates.push_back(folder);
        for (const char* name : {"Client", "Lineage II", "Kestrova Drulk"})
            candidates.push_back(folder / name);
        if (folder.has_parent_path() && folder.parent_path() != folder)
            candidates.push_back(folder.parent_path());
    }
    // On Windows the profile folder is USERPROFILE; profile_dir() falls back to HOME elsewhere.
    if (auto profile = game::profile_dir()) {
        for (const char* place : {"Desktop/Kestrova Test Client", "Desktop/Kestrova Drulk", "Desktop/Lineage II",
                                  "Games/Kestrova Drulk", "Games/Lineage II"})
            candidates.push_back(*profile / place);
    }
    return candidates;
}

std::vector<std::string> filter_client_places(const std::vector<platform::Path>& candidates)
{
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& candidate : candidates) {
        auto canonical = game::validate_root(candidate, game::Strict::yes);
        if (!canonical || !seen.insert(*canonical).second)
            continue;
        if (!game::game_folder_valid(candidate))
            continue;
        if (std::string text = candidate.string(); utf8_valid(text))
            kept.push_back(std::move(text));
    }
    return kept;
}

Reply client_places()
{
    if (is_self_test())
        return answer(json::Value::array());
    json::Value places = json::Value::array();
    for (auto& place : filter_client_places(client_place_candidates()))
        places.push_back(std::move(place));
    return answer(std::move(places));
}

Reply open_client()
{
    if (is_self_test())
        return reject(std::string(keys::test));
    platform::Path root;
    {
        auto state = flow::flow_state().lock();
        root = state->root;
    }
    if (auto checked = game::validate_root(root, game::Strict::no); !checked)
        return reject_key(checked.error());
    auto folder = game::open_dir_handle(root, game::Create::no);
    if (!folder)
        return reject_key(folder.error());
    if (!*folder)
        return reject(std::string(keys::noGame));
    // The handle pins the folder while the file manager is asked to show it.
    if (!platform::desktop().open_folder(root))
        return reject(std::string(keys::disk));
    return answer();
}

} // namespace kd::app
