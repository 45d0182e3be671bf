#include "transfer_fixture.h"

#include "common/text_keys.h"
#include "transfer/blob_source.h"

#include "support/links.h"

#include <gtest/gtest.h>

namespace kd::test {
namespace {

using transfer::window_bytes;
namespace fs = std::filesystem;

// Everything the reader of a source delivers.
Result<std::string> drain(transfer::BlobSource& source)
{
    std::string bytes;
    // Far smaller than a window, so a large blob takes many reads and the pieces must join without
    // a gap.
    std::vector<std::byte> buffer(70'000);
    for (;;) {
        auto got = source.reader->read(buffer);
        if (!got)
            return std::move(got).error();
        // A read of zero bytes is the end of the source, not a pause; only then are the collected
        // bytes complete.
        if (*got == 0)
            return bytes;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

class BlobSourceTest : public TransferFixture {
protected:
    // The members below are initialised before this body runs, so both blobs exist when they are
    // served. The large one lies on the mirror alone, so a case with large set must keep
    // default_host false.
    BlobSourceTest()
    {
        serve("/updates", small);
        serve("/mirror", small);
        serve("/mirror", large);
    }

    Blob small = make_blob("maps/Small.unr", 1000, 1);
    // One window and 1000 bytes more: from offset 0 or 100 a full window still leaves a rest,
    // which shows that the end of a source is the window's end and not the file's.
    Blob large = make_blob("maps/Large.unr", window_bytes + 1000, 2);
};

TEST_F(BlobSourceTest, ResponseRules)
{
    auto with = [](auto change) {
        Reply reply;
        change(reply);
        return reply;
    };
    auto set = [&](std::string name, std::string value) {
        // Assigns the whole list, so a reply made here alters one header and leaves the others as
        // the server would send them.
        return with([&](Reply& r) { r.set_headers = {{name, value}}; });
    };
    auto drop = [&](std::string name) { return with([&](Reply& r) { r.drop_headers = {name}; }); };
    auto status = [&](int code) { return with([&](Reply& r) { r.status = code; }); };
    // The strong entity tag a host must send for this blob: its SHA-256 in double quotes. The
    // cases without quotes and with a W/ prefix differ from it in nothing else.
    const std::string tag = "\"" + small.entry.sha256 + "\"";

    struct Case {
        const char* name;
        bool default_host;
        bool large;
        std::uint64_t offset;
        Reply reply;
        TextKey key; // empty: accepted with start and end
        // start and end form a half-open range of file offsets: 400 and 1000 mean bytes 400 to
        // 999, 600 in number. They are not compared when key is set.
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };
    // A request from offset 400 of the 1000-byte file expects 600 bytes, so a length of "+600"
    // passes and 601 is an integrity failure. A wrong status, entity tag or content range is a
    // network failure instead. The large case from 100 asks for one window, up to byte 8388707; an
    // answer that runs to the file's last byte, 8389607, is refused although its size is right.
    const Case cases[] = {
        {"whole file", false, false, 0, {}, {}, 0, 1000},
        {"first window of a large file", false, true, 0, {}, {}, 0, window_bytes},
        {"window inside a large file", false, true, 100, {}, {}, 100, window_bytes + 100},
        {"rest of the file", false, false, 400, {}, {}, 400, 1000},
        {"200 to a range starts over", false, false, 400, with([](Reply& r) { r.ignore_range = true; }), {}, 0, 1000},
        {"206 without a range", false, false, 0, with([](Reply& r) {
             r.status = 206;
             // The header fits the file exactly. The refusal rests on the request alone: from
             // offset 0 a file smaller than a window is asked for without a range, so a partial
             // answer has no place.
             r.set_headers = {{"Content-Range", "bytes 0-999/1000"}};
         }), keys::network},
        {"missing entity tag elsewhere", false, false, 400, drop("ETag"), keys::network},
        {"missing entity tag on the default host", true, false, 400, drop("ETag"), {}, 400, 1000},
        {"other entity tag", false, false, 400, set("ETag", "\"0123\""), keys::network},
        {"entity tag without quotes", false, false, 400, set("ETag", small.entry.sha256), keys::network},
        {"weak entity tag", false, false, 400, set("ETag", "W/" + tag), keys::network},
        {"missing content range", false, false, 400, drop("Content-Range"), keys::network},
        {"content range of another start", false, false, 400, set("Content-Range", "bytes 401-999/1000"), keys::network},
        {"content range of another size", false, false, 400, set("Content-Range", "bytes 400-999/1001"), keys::network},
        {"content range without size", false, false, 400, set("Content-Range", "bytes 400-999"), keys::network},
        {"content range of the whole file", false, true, 100, set("Content-Range", "bytes 100-8389607/8389608"), keys::network},
        {"content length with a plus", false, false, 400, set("Content-Length", "+600"), {}, 400, 1000},
        {"no content length", false, false, 0, drop("Content-Length"), {}, 0, 1000},
        {"content length of another size", false, false, 400, set("Content-Length", "601"), keys::integrity},
        {"content length with inner space", false, false, 0, set("Content-Length", "1 000"), keys::integrity},
        {"content length with a fraction", false, false, 0, set("Content-Length", "1000.0"), keys::integrity},
        {"content length in hexadecimal", false, false, 0, set("Content-Length", "0x3e8"), keys::integrity},
        {"not found", false, false, 0, status(404), keys::network},
        {"server error", false, false, 0, status(500), keys::network},
        {"redirect", false, false, 0, with([](Reply& r) {
             r.status = 301;
             // The test puts nothing at this path. A redirect has to end as a network failure and
             // not as a body from somewhere else.
             r.set_headers = {{"Location", "/elsewhere"}};
         }), keys::network},
        {"no content", false, false, 0, status(204), keys::network},
        {"range not satisfiable", false, false, 400, status(416), keys::network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Blob& blob = c.large ? large : small;
        const std::string host = c.default_host ? "/updates" : "/mirror";
        // Without a request number the reply holds for each request to the path until the next
        // case replaces it, so cases on the same blob do not mix.
        server.set_reply(blob_path(host, blob), c.reply);
        auto source = transfer::open_blob_source(address(server.url(host)), blob.entry, c.offset);
        if (!c.key.empty()) {
            EXPECT_EQ(source.key(), c.key);
            // A refused source has neither start nor bytes, so the checks below are left out.
            continue;
        }
        // Must be an ASSERT: the lines below dereference the source, which holds an error when
        // opening failed.
        ASSERT_TRUE(source) << source.error().detail;
        EXPECT_EQ(source->start, c.start);
        EXPECT_EQ(source->end, c.end);
        // Reads the body to its end, so a connection that breaks after a good head fails here. For
        // "rest of the file" the comparison then covers 1000 - 400 = 600 bytes.
        auto bytes = drain(*source);
        ASSERT_TRUE(bytes);
        // A 206 window is delivered exactly; a 200 may bring the rest of the file as well.
        EXPECT_EQ(bytes->substr(0, c.end - c.start), blob.bytes.substr(c.start, c.end - c.start));
    }
}

TEST_F(BlobSourceTest, ContentLengthThatIsNoNumberIsRefused)
{
    // Some of these the HTTP client refuses itself (`network`); none may be taken as a length.
    static const char* const values[] = {"", "+", "-", "-1000", "abc", "99999999999999999999999"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        Reply reply;
        reply.set_headers = {{"Content-Length", value}};
        server.set_reply(blob_path("/mirror", small), reply);
        auto source = transfer::open_blob_source(address(mirror_base()), small.entry, 0);
        ASSERT_FALSE(source);
        // Either key will do, since it depends on which layer refuses first; the key is printed
        // because a third one would mean that the value got through as another kind of failure.
        EXPECT_TRUE(source.key() == keys::integrity || source.key() == keys::network) << source.key();
    }
}

TEST_F(BlobSourceTest, TransportFailureIsNetwork)
{
    // Nothing is expected to listen on this loopback port, so the connection fails before there is
    // any HTTP reply to judge.
    auto source = transfer::open_blob_source(address("http://127.0.0.1:1/updates"), small.entry, 0);
    EXPECT_EQ(source.key(), keys::network);
}

// The layer of an entry decides the host and the folder: mod and initial files lie under fixed
// paths at the root of the default host, whatever base the address carries and even when it has
// none.
TEST_F(BlobSourceTest, ModAndInitialFilesComeFromTheDefaultHost)
{
    Blob mod = make_blob("textures/Mod.utx", 3000, 3, "mod");
    Blob initial = make_blob("system/Core.dll", 3000, 4, "initial");
    // Put on the server by full path, as blob_path would give the layout of a configured host,
    // with "/blobs/" below the base.
    server.put("/launcher/mods/blobs/" + mod.entry.sha256, mod.bytes);
    server.put("/launcher/client/v1/" + initial.entry.sha256, initial.bytes);

    struct Case {
        const char* name;
        const Blob* blob;
        std::optional<std::string> base;
        std::string path;
    };
    const Case cases[] = {
        {"mod with another host", &mod, mirror_base(), "/launcher/mods/blobs/"},
        {"mod offline", &mod, std::nullopt, "/launcher/mods/blobs/"},
        {"initial with another host", &initial, mirror_base(), "/launcher/client/v1/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path + c.blob->entry.sha256;
        // The first two cases ask for the same mod, so the count before the call is 0 and then 1.
        // Only the difference tells what this case requested.
        const auto before = server.requests(path).size();
        auto source = transfer::open_blob_source(address(c.base), c.blob->entry, 1000);
        ASSERT_TRUE(source) << source.error().detail;
        EXPECT_EQ(source->start, 1000u);
        auto bytes = drain(*source);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, c.blob->bytes.substr(1000));
        auto requests = server.requests(path);
        ASSERT_EQ(requests.size(), before + 1);
        // The range stays open at the end because the 2000 bytes left fit into one window.
        EXPECT_EQ(requests.back().header("Range"), "bytes=1000-");
        EXPECT_FALSE(requests.back().header("If-Range")); // the default host's rules
    }
}

class OfflineSourceTest : public TransferFixture {
protected:
    OfflineSourceTest()
    {
        // The offline lookups start from the folder that holds the executable, so this places the
        // test's launcher folder in their way. The file itself is not created.
        platform::fake().set_executable_path(launcher / "kestrova-drulk");
        platform::fake().set_env("USERPROFILE", (temp / "profile").string());
    }

    // Drains the source of the entry from offset: the bytes, or the key.
    Result<std::string> fetch(const game::Entry& entry, std::uint64_t offset, std::uint64_t expected_start)
    {
        // No base means no update host: the source has to come from disk or from the copy built
        // into the program.
        auto source = transfer::open_blob_source(address(std::nullopt), entry, offset);
        if (!source)
            return std::move(source).error();
        // Checked only after a successful open, so callers that expect a failure may pass any
        // start.
        EXPECT_EQ(source->start, expected_start);
        // The end is the entry's size even when the file on disk is longer.
        EXPECT_EQ(source->end, entry.size);
        return drain(*source);
    }

    fs::path launcher = temp / "launcher";
    fs::path desktop = temp / "profile/Desktop";
};

TEST_F(OfflineSourceTest, InitialFilesBesideTheLauncher)
{
    Blob blob = make_blob("system/Core.dll", 5000, 10, "initial");
    // Nothing has been written yet. An absent copy is reported as source, which keeps it apart
    // from a copy that is present but refused.
    EXPECT_EQ(fetch(blob.entry, 0, 0).key(), keys::source);

    // Only the entry's size is read, however long the file is.
    write_file(launcher / "client-v1" / blob.entry.sha256, blob.bytes + "trailing bytes");
    auto whole = fetch(blob.entry, 0, 0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, blob.bytes);
    // A local file can be entered at any offset, so the source starts exactly at 1200 and delivers
    // the remaining 3800 bytes.
    auto rest = fetch(blob.entry, 1200, 1200);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, blob.bytes.substr(1200));

    auto opened = transfer::open_offline_initial_blob(blob.entry);
    EXPECT_TRUE(opened);
    // The file is still in place; the lookup fails solely because the launcher's own folder can no
    // longer be found.
    platform::fake().inject({.operation = platform::Operation::executable_path});
    EXPECT_EQ(transfer::open_offline_initial_blob(blob.entry).key(), keys::source);
}

TEST_F(OfflineSourceTest, BuiltInCrestCopy)
{
    const std::string& crest = build_data().crest_texture;
    // Fixes the length of the built-in bytes, so that the offset 300 used below lies inside them.
    ASSERT_EQ(crest.size(), 673u);
    game::Entry entry{"SysTextures/CREST.utx", crest.size(), sha256_hex(crest), "base"};
    // The whole copy, whatever the offset.
    auto bytes = fetch(entry, 300, 0);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, crest);

    game::Entry other = entry;
    // Path and size still match, so the hash alone has to rule out the built-in copy.
    other.sha256 = std::string(64, 'a'); // another crest: only a copy on disk would do
    EXPECT_EQ(fetch(other, 0, 0).key(), keys::source);
    game::Entry longer = entry;
    // Hash and size still match here, but the path goes on for one character after the name; a
    // comparison by prefix would let it pass.
    longer.path = "systextures/crest.utx2";
    EXPECT_EQ(fetch(longer, 0, 0).key(), keys::source);
}

TEST_F(OfflineSourceTest, OtherLayersFromTheBlobFolderOrTheTestClients)
{
    Blob base = make_blob("maps/Town.unr", 4000, 20, "base");
    Blob patch = make_blob("system/Patch.u", 4000, 21, "patch");

    struct Case {
        const char* name;
        const Blob* blob;
        fs::path file;
    };
    const Case cases[] = {
        {"blob beside the launcher", &base, launcher / "updates/blobs" / base.entry.sha256},
        {"base file of the test client", &base, desktop / "Kestrova Test Client/maps/Town.unr"},
        {"patch file of the test patch folder", &patch, desktop / "Kestrova Project/patch/path-2/system/Patch.u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.file, c.blob->bytes);
        auto bytes = fetch(c.blob->entry, 1500, 1500);
        ASSERT_TRUE(bytes) << bytes.error().detail;
        EXPECT_EQ(*bytes, c.blob->bytes.substr(1500));
        // The first two cases look for the same blob. If the first copy stayed, the second case
        // could succeed without ever reaching the test client's folder.
        fs::remove(c.file);
    }
}

TEST_F(OfflineSourceTest, OfflineFailures)
{
    KD_SKIP_WITHOUT_LINKS();
    Blob blob = make_blob("maps/Town.unr", 4000, 30, "base");
    const fs::path beside = launcher / "updates/blobs" / blob.entry.sha256;
    const fs::path copy = desktop / "Kestrova Test Client/maps/Town.unr";
    fs::path elsewhere = temp / "elsewhere";
    write_file(elsewhere / "Town.unr", blob.bytes);

    struct Case {
        const char* name;
        std::function<void()> prepare;
        TextKey key;
    };
    const Case cases[] = {
        {"nowhere", [] {}, keys::source},
        {"link beside the launcher", [&] {
             fs::create_directories(beside.parent_path());
             fs::create_symlink(elsewhere / "Town.unr", beside);
         }, keys::unsafePath},
        {"folder beside the launcher", [&] { fs::create_directories(beside); }, keys::unsafePath},
        {"linked folder of the test client", [&] {
             fs::create_directories(copy.parent_path().parent_path());
             fs::create_directory_symlink(elsewhere, copy.parent_path());
         }, keys::unsafePath},
        {"copy of another size", [&] { write_file(copy, blob.bytes + "x"); }, keys::integrity},
        {"unreadable copy", [&] {
             write_file(copy, blob.bytes);
             platform::fake().inject({.operation = platform::Operation::open_read, .path_contains = "Town.unr"});
         }, keys::source},
        {"seek fails", [&] {
             write_file(copy, blob.bytes);
             platform::fake().inject({.operation = platform::Operation::seek, .path_contains = "Town.unr"});
         }, keys::source},
        {"no launcher folder", [&] {
             write_file(copy, blob.bytes);
             platform::fake().inject({.operation = platform::Operation::executable_path});
         }, keys::source},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_EQ(fetch(blob.entry, 100, 100).key(), c.key);
        platform::fake().reset();
        platform::fake().set_executable_path(launcher / "kestrova-drulk");
        platform::fake().set_env("USERPROFILE", (temp / "profile").string());
        fs::remove_all(launcher / "updates");
        fs::remove_all(desktop);
    }
}

TEST_F(OfflineSourceTest, WholeRunWithoutAnUpdateHost)
{
    Blob initial = make_blob("system/Core.dll", 3000, 40, "initial");
    Blob base = make_blob("maps/Town.unr", 3000, 41, "base");
    Blob mod = make_blob("textures/Mod.utx", 3000, 42, "mod");
    write_file(launcher / "client-v1" / initial.entry.sha256, initial.bytes);
    write_file(desktop / "Kestrova Test Client/maps/Town.unr", base.bytes);
    server.put("/launcher/mods/blobs/" + mod.entry.sha256, mod.bytes);
    // A prefix left by an earlier run: the local copy is then read from 1000, which leaves 2000
    // bytes to count.
    write_file(part(0, initial), initial.bytes.substr(0, 1000));

    ASSERT_TRUE(run(address(std::nullopt), {initial, base, mod}));
    EXPECT_EQ(read_file(part(0, initial)), initial.bytes);
    EXPECT_EQ(read_file(part(1, base)), base.bytes);
    EXPECT_EQ(read_file(part(2, mod)), mod.bytes);
    // The one request is for the mod, which has no local place; the other two files come from
    // disk.
    EXPECT_EQ(server.requests().size(), 1u);
    // Offline copies count as received bytes as well; the resumed prefix does not.
    EXPECT_EQ(progress.downloaded(), 2000u + 3000u + 3000u);
}

} // namespace
} // namespace kd::test
