/*
 * Walks a folder tree, reads each regular file whole into memory and puts its bytes on the server.
 */
#include "host/serve_folder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace kd::host {

std::size_t serve_folder(HttpServer& server, const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::size_t count = 0;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
        // is_regular_file() follows links, so a link to a file passes it and needs the second
        // test.
        if (!item.is_regular_file() || item.is_symlink())
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (!in && !in.eof())
            throw std::runtime_error("cannot read " + item.path().string());
        // With root "site", the file "site/a/b.bin" is put at "/a/b.bin".
        server.put("/" + fs::relative(item.path(), root).generic_string(), std::move(bytes));
        ++count;
    }
    return count;
}

} // namespace kd::host
