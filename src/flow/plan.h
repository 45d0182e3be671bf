#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kd::flow {

using StringPair = std::pair<std::string, std::string>;

// What a check found: made by the update transaction, kept in the flow state between check and
// download, and handed back to the transaction as the confirmed plan.
struct Plan {
    std::string catalog_digest;          // digest of the catalog the plan was made under
    std::string mods_digest;             // digest of the installed mods
    std::vector<StringPair> components;  // the catalog's component entries: (path, sha256)
    std::vector<std::string> names;      // catalog path of every file to fetch, in catalog order
    std::uint64_t missing = 0;           // files to fetch that were absent
    std::uint64_t changed = 0;           // files to fetch that existed with another size or digest
    std::uint64_t bytes = 0;             // catalog sizes of every file to fetch, summed
    std::uint64_t required_space = 0;    // free space an apply needs (0 with nothing to fetch)
    std::uint64_t files = 0;             // catalog entries after the mod overlay and initial additions
    bool pending = false;                // the pending marker existed when the check began
    bool initial = false;                // fresh install: the initial layer is planned
};

// Element by element, in order.
bool same_string_pairs(const std::vector<StringPair>& a, const std::vector<StringPair>& b);

// Every field equal (lists element by element, in order).
bool same_plan(const Plan& a, const Plan& b);

} // namespace kd::flow
