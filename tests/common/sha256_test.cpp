/*
 * Checks SHA-256 against known digests, both in one call and streamed through a Sha256 object, and
 * checks the hex functions that turn digests into text and back.
 */
#include "common/hex.h"
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace kd {
namespace {

struct Vector {
    const char* name;
    std::string input;
    const char* digest;
};

// The 56-byte input needs a second block, since padding adds at least 9 bytes and 65 exceed 64.
// The move test below takes "abc" by its index 1, so the order matters.
const Vector vectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownVectorsWholeAndStreamedInPieces)
{
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(sha256_hex(v.input), v.digest);
        // Odd piece sizes cross the 64-byte block boundary at every offset.
        for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 4096u}) {
            // Each piece size starts with a new hasher. For the empty input the loop makes no
            // update, so finish() alone must give the digest.
            Sha256 hash;
            for (std::size_t at = 0; at < v.input.size(); at += piece)
                hash.update(std::string_view(v.input).substr(at, piece));
            auto digest = hash.finish();
            EXPECT_EQ(hex_lower(digest), v.digest) << "piece " << piece;
        }
    }
}

TEST(Sha256, MovedHasherKeepsItsState)
{
    Sha256 first;
    first.update(std::string_view("ab"));
    Sha256 second = std::move(first);
    second.update(std::string_view("c"));
    EXPECT_EQ(hex_lower(second.finish()), vectors[1].digest);
}

TEST(Hex, DecodesEitherCaseAndRefusesMalformed)
{
    struct Case {
        const char* name;
        const char* text;
        // nullopt means refused; an empty vector is a successful result of no bytes.
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const Case cases[] = {
        {"empty", "", std::vector<std::uint8_t>{}},
        {"lower", "00ff7a", std::vector<std::uint8_t>{0x00, 0xff, 0x7a}},
        {"upper", "ABcd", std::vector<std::uint8_t>{0xab, 0xcd}},
        {"odd length", "abc", std::nullopt},
        {"not a digit", "0g", std::nullopt},
        {"space", "0 ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex_decode(c.text), c.bytes);
    }
    // These eight bytes use each of the sixteen hex digits once.
    const std::vector<std::uint8_t> all = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(hex_lower(all), "0123456789abcdef");
    EXPECT_EQ(hex_decode(hex_lower(all)), all);
}

} // namespace
} // namespace kd
