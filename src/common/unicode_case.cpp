#include "common/unicode_case.h"

#include "common/utf8.h"

#include <unicode/ucasemap.h>

#include <cstdlib>
#include <memory>

namespace kd {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

} // namespace

std::string lower_unicode(std::string_view utf8)
{
    std::string input = utf8_lossy(utf8);
    if (input.empty())
        return input;
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale id is the root locale: no Turkish or Lithuanian special casing.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status))
        std::abort(); // ICU without its case data cannot work at all
    // Lowercasing grows text at most threefold (U+0130 is two bytes and becomes three).
    std::string out(input.size() * 3 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                              input.data(), static_cast<int32_t>(input.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length) + 1);
            continue;
        }
        if (U_FAILURE(status))
            std::abort();
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    std::abort();
}

} // namespace kd
