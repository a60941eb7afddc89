// htskin_pack OUT ENTRY...: packs a skin container. Entries, in order:
//   folder:NAME       opens a folder
//   end               closes it
//   store:NAME=FILE   the file's bytes as they are
//   zlib:NAME=FILE    the file's bytes as one zlib stream
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "htskin/pack.h"

namespace {

// Turns the command line into a list of entries, reads each named file whole into memory, has
// htskin::pack build the container and writes it out. The output is opened only after packing has
// succeeded, so a bad argument or an unreadable input leaves an existing file alone. The exit code
// is 2 for a wrong command line and 1 for a failed read, pack or write.
bool readFile(const std::string& path, std::string* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: htskin_pack OUT folder:NAME|end|store:NAME=FILE|zlib:NAME=FILE...\n");
        return 2;
    }
    std::vector<htskin::Entry> entries;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        htskin::Entry e;
        if (arg == "end") {
            e.kind = htskin::Entry::Kind::EndFolder;
        } else if (arg.rfind("folder:", 0) == 0) {
            e.kind = htskin::Entry::Kind::Folder;
            e.name = arg.substr(7);
        } else {
            const bool store = arg.rfind("store:", 0) == 0;
            const bool zlib = arg.rfind("zlib:", 0) == 0;
            // The first equals sign splits the argument, so a path may contain one but a name may
            // not.
            const std::size_t eq = arg.find('=');
            if ((!store && !zlib) || eq == std::string::npos) {
                std::fprintf(stderr, "htskin_pack: unknown entry %s\n", arg.c_str());
                return 2;
            }
            e.kind = store ? htskin::Entry::Kind::Stored : htskin::Entry::Kind::Packed;
            // The prefix's length: in "zlib:a=b" the name starts at 5, eq is 6, and one character,
            // "a", is taken.
            const std::size_t start = store ? 6 : 5;
            e.name = arg.substr(start, eq - start);
            if (!readFile(arg.substr(eq + 1), &e.bytes)) {
                std::fprintf(stderr, "htskin_pack: cannot read %s\n", arg.substr(eq + 1).c_str());
                return 1;
            }
        }
        entries.push_back(std::move(e));
    }
    std::string file, error;
    if (!htskin::pack(entries, &file, &error)) {
        std::fprintf(stderr, "htskin_pack: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    // Buffered bytes may reach the disk only here, so the stream is tested after closing; testing
    // earlier could miss a full disk.
    out.close();
    if (!out) {
        std::fprintf(stderr, "htskin_pack: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
