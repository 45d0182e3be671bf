/*
 * Keeps one process-wide record, generated on first use and replaceable in place.
 */
#include "common/build_data.h"

#include <utility>

namespace kd {

namespace {

BuildData& stored()
{
    static BuildData data = generated_build_data();
    return data;
}

} // namespace

const BuildData& build_data()
{
    return stored();
}

void replace_build_data(BuildData data)
{
    // Assigns into the same object, so references from build_data() see the new fields.
    stored() = std::move(data);
}

} // namespace kd
