/*
 * Checks minisign parsing and verification in both directions: texts made by the minisign tool
 * must verify here, and texts from the project's own signer must pass the tool. Acceptance and
 * refusal are judged through verifies(), which chains parsing the key, parsing the signature and
 * the check itself, so a refusal at any of these stages reads as false. Tests that run the tool
 * work on files in a temporary folder and skip on Windows. The alphabet tests at the end need no
 * tool, because they use fixed texts or keys made from a seed.
 */
#include "common/base64.h"
#include "common/minisign.h"

#include "support/temp_dir.h"
#include "../../tools/minisign_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kd {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The reference tool is the build machine's minisign, a Linux program a Windows test cannot start.
#if defined(_WIN32)
#define KD_SKIP_WITHOUT_TOOL() GTEST_SKIP() << "runs the build machine's minisign, which Wine cannot start"
#else
// Expands to an expression without effect, so the macro and its semicolon form a valid statement
// in a test body.
#define KD_SKIP_WITHOUT_TOOL() static_cast<void>(0)
#endif

// Runs a command line whose every argument is a path of ours or a fixed word; true on exit status 0.
bool run(const std::string& command)
{
    // The shell's own status counts too: if minisign is not installed the shell returns non-zero,
    // so the test fails rather than skips.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::filesystem::path& path)
{
    // Single quotes keep blanks and shell characters in the path literal; the path itself must
    // hold no single quote.
    return "'" + path.string() + "'";
}

// A key pair made by the minisign tool in the folder, without a password.
struct ToolKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
};

ToolKey make_tool_key(const TempDir& dir, const std::string& name)
{
    ToolKey key{dir / (name + ".pub"), dir / (name + ".key")};
    // Without -W the tool would ask for a password and the test would wait for input.
    EXPECT_TRUE(run("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file)));
    return key;
}

// The tool's signature text for the bytes: prehashed by default, legacy with "-l".
std::string tool_sign(const TempDir& dir, const ToolKey& key, std::string_view bytes, const std::string& flags = {})
{
    // The file names are fixed, so each call in the same folder overwrites the last one. That is
    // why the signature is returned as text and not as a path.
    auto file = dir / "signed.bin";
    auto signature = dir / "signed.bin.minisig";
    write_file(file, bytes);
    // With the old signature gone, a failed run cannot hand back the one from the previous call.
    std::filesystem::remove(signature);
    EXPECT_TRUE(run("minisign -S " + flags + " -s " + quoted(key.secret_file) + " -t 'release 2.0.0' -m "
        + quoted(file) + " -x " + quoted(signature)));
    return read_file(signature);
}

bool verifies(std::string_view key_text, std::string_view signature_text, std::string_view bytes)
{
    auto key = minisign::parse_public_key(key_text);
    auto signature = minisign::parse_signature(signature_text);
    // The order matters: both parse results are tested before they are dereferenced, so a text
    // that does not parse gives false.
    return key && signature && minisign::verify(*key, *signature, bytes);
}

// Replaces the first occurrence of what in text.
std::string replaced(std::string text, std::string_view what, std::string_view with)
{
    // A case that changed nothing would test the unaltered text. If what is missing, this reports
    // it, and replace() then throws std::out_of_range because the position is npos.
    auto at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return text.replace(at, what.size(), with);
}

// Splits a text in which every line, the last included, ends in '\n'; the breaks are dropped.
// "a\nb\n" gives "a" and "b": after the second line start is 4, the size of the text, and the loop
// ends.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(Minisign, VerifiesWhatTheToolSignsInBothFormats)
{
    KD_SKIP_WITHOUT_TOOL();
    TempDir dir;
    ToolKey key = make_tool_key(dir, "a");
    const std::string key_text = read_file(key.public_file);
    const std::string bytes = "the new launcher build\n" + std::string(3000, 'x');

    const std::string prehashed = tool_sign(dir, key, bytes);
    const std::string legacy = tool_sign(dir, key, bytes, "-l");
    EXPECT_EQ(minisign::parse_signature(prehashed)->algorithm, minisign::Algorithm::prehashed);
    EXPECT_EQ(minisign::parse_signature(legacy)->algorithm, minisign::Algorithm::legacy);
    EXPECT_EQ(minisign::parse_signature(prehashed)->trusted_comment, "release 2.0.0");
    EXPECT_TRUE(verifies(key_text, prehashed, bytes));
    EXPECT_TRUE(verifies(key_text, legacy, bytes));

    // Windows line breaks, and texts without their last line break, read the same.
    EXPECT_TRUE(verifies(replaced(key_text, "\n", "\r\n"), replaced(prehashed, "\n", "\r\n"), bytes));
    // Cuts one character from each text, the final line break.
    EXPECT_TRUE(verifies(key_text.substr(0, key_text.size() - 1), prehashed.substr(0, prehashed.size() - 1), bytes));
}

// The texts our own signer writes (build data, demo and test releases) are what the tool accepts.
TEST(Minisign, TheToolAcceptsOurSignerInBothFormats)
{
    KD_SKIP_WITHOUT_TOOL();
    TempDir dir;
    std::array<unsigned char, 32> seed{};
    // A fixed seed gives the same key on every run, so a failure here can be repeated.
    seed[0] = 7;
    const auto key = tools::minisign_key_from_seed(seed);
    const std::string bytes(5000, 'k');
    write_file(dir / "key.pub", tools::minisign_public_key_text(key));
    write_file(dir / "file.bin", bytes);
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed);
        const std::string text = tools::minisign_signature_text(key, bytes, "build 2.0.0", prehashed);
        write_file(dir / "file.bin.minisig", text);
        EXPECT_TRUE(run("minisign -V -p " + quoted(dir / "key.pub") + " -m " + quoted(dir / "file.bin")
            + " -x " + quoted(dir / "file.bin.minisig")));
        EXPECT_TRUE(verifies(tools::minisign_public_key_text(key), text, bytes));
    }
}

TEST(Minisign, RefusesEveryAlteredPiece)
{
    KD_SKIP_WITHOUT_TOOL();
    TempDir dir;
    ToolKey key = make_tool_key(dir, "a");
    ToolKey other = make_tool_key(dir, "b");
    const std::string key_text = read_file(key.public_file);
    const std::string bytes = "the new launcher build";
    const std::string good = tool_sign(dir, key, bytes);
    // Signed over the same bytes as good, so the two differ by key and not by content.
    const std::string by_other = tool_sign(dir, other, bytes);
    const auto lines = lines_of(good);
    // The pieces below are taken by index: 0 untrusted comment, 1 signature, 2 trusted comment, 3
    // global signature.
    ASSERT_EQ(lines.size(), 4u);

    // The other key's bytes under this key's id: the id matches, the signature must still fail.
    std::string other_key_bytes = *base64_decode(lines_of(read_file(other.public_file))[1]);
    std::string this_key_bytes = *base64_decode(lines_of(key_text)[1]);
    // A decoded key line is 2 bytes of algorithm, 8 of key id and 32 of key. The first 10 come
    // from this key, the rest from the other.
    std::string impostor = this_key_bytes.substr(0, 10) + other_key_bytes.substr(10);
    const std::string impostor_key = lines_of(key_text)[0] + "\n" + base64_encode(impostor) + "\n";
    std::string by_other_bytes = *base64_decode(lines_of(by_other)[1]);
    // A signature line starts with the same 2 + 8 bytes, so only bytes 2 to 9, the id, are
    // exchanged here.
    std::string relabelled = by_other_bytes.substr(0, 2) + this_key_bytes.substr(2, 8) + by_other_bytes.substr(10);
    const std::string relabelled_signature =
        lines[0] + "\n" + base64_encode(relabelled) + "\n" + lines[2] + "\n" + lines[3] + "\n";

    // Legacy marker on a prehashed signature: the signature then covers other bytes.
    std::string algorithm_bytes = *base64_decode(lines[1]);
    algorithm_bytes[1] = 'd';
    const std::string wrong_algorithm = lines[0] + "\n" + base64_encode(algorithm_bytes) + "\n" + lines[2] + "\n"
        + lines[3] + "\n";
    // Works on the bytes already changed above, so the marker now reads "Xd", which names no
    // algorithm.
    algorithm_bytes[0] = 'X';
    const std::string unknown_algorithm = lines[0] + "\n" + base64_encode(algorithm_bytes) + "\n" + lines[2] + "\n"
        + lines[3] + "\n";

    struct Case {
        const char* name;
        std::string key;
        std::string signature;
        std::string bytes;
    };
    // Apart from the empty texts, each row spoils one input and keeps the others good, so the
    // refusal comes from that change. The trusted comment is covered by the global signature
    // alone. The cut key line keeps 52 of 56 characters, which is still valid Base64 for 39 bytes,
    // so it has to be refused for its length.
    const Case cases[] = {
        {"other bytes", key_text, good, bytes + "!"},
        {"signed by another key", key_text, by_other, bytes},
        {"another key under this key's id", impostor_key, good, bytes},
        {"another key's signature relabelled with this id", key_text, relabelled_signature, bytes},
        {"trusted comment changed", key_text, replaced(good, "release 2.0.0", "release 9.0.0"), bytes},
        {"global signature of another signature", key_text,
            lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines_of(by_other)[3] + "\n", bytes},
        {"algorithm changed to legacy", key_text, wrong_algorithm, bytes},
        {"unknown algorithm", key_text, unknown_algorithm, bytes},
        {"trusted comment line missing", key_text, lines[0] + "\n" + lines[1] + "\n" + lines[3] + "\n", bytes},
        {"untrusted comment prefix missing", key_text, replaced(good, "untrusted comment: ", "comment: "), bytes},
        {"key comment prefix missing", replaced(key_text, "untrusted comment: ", ""), good, bytes},
        {"blank inside Base64", key_text, replaced(good, lines[1].substr(0, 4), lines[1].substr(0, 2) + " "
            + lines[1].substr(2, 2)), bytes},
        {"extra line", key_text, good + "more\n", bytes},
        {"key line cut", lines_of(key_text)[0] + "\n" + lines_of(key_text)[1].substr(0, 52) + "\n", good, bytes},
        {"empty texts", "", "", bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verifies(c.key, c.signature, c.bytes));
    }
}

TEST(Base64, DecodesOnlyCanonicalPaddedText)
{
    EXPECT_EQ(base64_decode("aGk="), "hi");
    EXPECT_EQ(base64_decode(""), "");
    EXPECT_EQ(base64_encode("hi"), "aGk=");
    // "aGl=" has the right length and alphabet, but three characters carry 18 bits for 2 bytes,
    // and 'l' (37) leaves the two spare bits at 01 instead of 00. "a===" holds 6 bits, less than
    // one byte.
    for (const char* bad : {"aGk", "aGl=", "aG k=", "aGk=\n", "aGk==", "a===", "aGk*"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
    // Bytes outside the alphabet, the high half included, are refused wherever they stand.
    for (const std::string bad : {std::string("\xff\xff\xff\xff"), std::string("aG\x80="), std::string("\xaf\x2f\x2f\x2f"),
             std::string("aGk\0", 4), std::string("aGk-"), std::string("aGk_")}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        EXPECT_FALSE(base64_decode(bad));
    }
}

TEST(Minisign, RefusesKeysAndSignaturesWithBytesOutsideTheAlphabet)
{
    // A '/' replaced by 0xFF must not read as the same '/': the first key seed whose key line and both
    // signature lines each hold a '/' (signing is deterministic, so the search always ends the same way).
    const std::string bytes = "the new launcher build";
    std::string key_text, good;
    bool found = false;
    // Tries first bytes 1 to 255; the counter then wraps to 0 and ends the loop. Once found is set
    // the loop stops before the next seed, so key_text and good keep the matching pair.
    for (unsigned char first = 1; first != 0 && !found; ++first) {
        std::array<unsigned char, 32> seed{};
        seed[0] = first;
        const auto key = tools::minisign_key_from_seed(seed);
        key_text = tools::minisign_public_key_text(key);
        good = tools::minisign_signature_text(key, bytes, "build 2.0.0", true);
        if (lines_of(key_text)[1].find('/') != std::string::npos && lines_of(good)[1].find('/') != std::string::npos
            && lines_of(good)[3].find('/') != std::string::npos)
            found = true;
    }
    ASSERT_TRUE(found);
    // The unspoiled pair must verify, or the refusals below would prove nothing.
    ASSERT_TRUE(verifies(key_text, good, bytes));
    // Needs a '/' in the chosen line, which the search above ensures. Joining the lines again with
    // '\n' restores the text except for that one byte.
    auto spoiled = [](const std::string& text, std::size_t line) {
        auto lines = lines_of(text);
        lines[line][lines[line].find('/')] = '\xff';
        std::string out;
        for (const auto& each : lines)
            out += each + "\n";
        return out;
    };
    EXPECT_FALSE(verifies(spoiled(key_text, 1), good, bytes));
    EXPECT_FALSE(verifies(key_text, spoiled(good, 1), bytes));
    EXPECT_FALSE(verifies(key_text, spoiled(good, 3), bytes));
}

} // namespace
} // namespace kd
