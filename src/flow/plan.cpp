/*
 * Compares two plans by value, list order included, so the same files listed in another order make
 * a different plan; no field is left out of the comparison.
 */
#include "flow/plan.h"

namespace kd::flow {

bool same_string_pairs(const std::vector<StringPair>& a, const std::vector<StringPair>& b)
{
    return a == b;
}

bool same_plan(const Plan& a, const Plan& b)
{
    return a.catalog_digest == b.catalog_digest && a.mods_digest == b.mods_digest
        && same_string_pairs(a.components, b.components) && a.names == b.names && a.missing == b.missing
        && a.changed == b.changed && a.bytes == b.bytes && a.required_space == b.required_space
        && a.files == b.files && a.pending == b.pending && a.initial == b.initial;
}

} // namespace kd::flow
