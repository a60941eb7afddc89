/*
 * Exercises an in-memory registry tree and the file it is kept in. Keys are reached by full path
 * or relative to an open key, and a new store already holds a few top keys. The second half works
 * on the binary image: serialize and deserialize turn a store into bytes and back, attachFile
 * loads such an image and ties the store to its path, and flush writes later changes there. The
 * order is therefore attach, change, flush, and a second store attached to the same path shows
 * what was saved.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <iterator>

#include "sim/registry.h"

namespace {

using sim::RegistryStore;
namespace fs = std::filesystem;

// Uses EXPECT rather than ASSERT because ASSERT returns without a value and so fits only void
// functions. After a failed query the caller gets what v holds, 0 unless the store wrote to it.
DWORD readDword(const RegistryStore& store, const RegistryStore::Key& key, std::u16string_view name)
{
    DWORD v = 0, size = sizeof v, type = 0;
    EXPECT_EQ(store.queryValue(key, name, &type, reinterpret_cast<BYTE*>(&v), sizeof v, &size), ERROR_SUCCESS);
    return v;
}

LONG setDword(RegistryStore& store, const RegistryStore::Key& key, std::u16string_view name, DWORD v)
{
    return store.setValue(key, name, sim::kRegDword, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

TEST(RegistryStore, KeysAndValuesAreCaseInsensitiveAndKeepTheirCase)
{
    RegistryStore store;
    RegistryStore::Key k, again;
    bool created = false;
    ASSERT_EQ(store.createKey(nullptr, u"\\Registry\\Machine\\SOFTWARE\\Jemora\\DOVodizu", k, &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    ASSERT_EQ(store.createKey(nullptr, u"\\REGISTRY\\machine\\software\\JEMORA\\dovodizu", again, &created), ERROR_SUCCESS);
    EXPECT_FALSE(created);
    EXPECT_EQ(k, again);
    EXPECT_EQ(store.pathOf(k), u"\\Registry\\Machine\\SOFTWARE\\Jemora\\DOVodizu");

    ASSERT_EQ(setDword(store, k, u"ShowIcon", 1), ERROR_SUCCESS);
    ASSERT_EQ(setDword(store, k, u"SHOWICON", 2), ERROR_SUCCESS);  // the same value
    EXPECT_EQ(readDword(store, k, u"showicon"), 2u);
    std::u16string name;
    // Index 0 gives ShowIcon and index 1 is past the end, so the second set replaced the data of
    // the one value and left its name as first written.
    ASSERT_EQ(store.enumValue(k, 0, name, nullptr, nullptr, 0, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(name, u"ShowIcon");
    EXPECT_EQ(store.enumValue(k, 1, name, nullptr, nullptr, 0, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST(RegistryStore, SizeRulesOfQueryValue)
{
    RegistryStore store;
    RegistryStore::Key k;
    ASSERT_EQ(store.createKey(nullptr, u"\\Registry\\Machine\\SOFTWARE\\T", k), ERROR_SUCCESS);
    const BYTE data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(store.setValue(k, u"Bin", sim::kRegBinary, data, sizeof data), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(store.queryValue(k, u"Bin", &type, nullptr, 0, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, sim::kRegBinary);
    BYTE small[4];
    // Set to 4 first, so the 6 afterwards can only be the full length the store reported, not a
    // leftover of the size query above.
    size = sizeof small;
    EXPECT_EQ(store.queryValue(k, u"Bin", &type, small, sizeof small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(store.queryValue(k, u"Missing", &type, nullptr, 0, &size), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryStore, DeleteRules)
{
    RegistryStore store;
    RegistryStore::Key parent, child;
    ASSERT_EQ(store.createKey(nullptr, u"\\Registry\\Machine\\SOFTWARE\\P\\C", child), ERROR_SUCCESS);
    ASSERT_EQ(store.openKey(nullptr, u"\\Registry\\Machine\\SOFTWARE\\P", parent), ERROR_SUCCESS);
    // P still has the subkey C, and deleteKey refuses a key with subkeys; deleteTree below takes
    // the whole branch.
    EXPECT_EQ(store.deleteKey(nullptr, u"\\Registry\\Machine\\SOFTWARE\\P"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(store.deleteKey(parent, u"c"), ERROR_SUCCESS);
    // An open key that was deleted refuses further use.
    EXPECT_EQ(setDword(store, child, u"X", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(store.deleteKey(parent, u"C"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(store.deleteKey(nullptr, u"\\Registry\\Machine\\SOFTWARE"), ERROR_ACCESS_DENIED);

    ASSERT_EQ(store.createKey(parent, u"A\\B\\C", child), ERROR_SUCCESS);
    ASSERT_EQ(setDword(store, parent, u"V", 1), ERROR_SUCCESS);
    // An empty name means parent itself: A, B, C and the value V go, but the handle stays valid,
    // which queryInfo and the next createKey rely on.
    EXPECT_EQ(store.deleteTree(parent, u""), ERROR_SUCCESS);  // contents only
    RegistryStore::KeyInfo info;
    ASSERT_EQ(store.queryInfo(parent, info), ERROR_SUCCESS);
    EXPECT_EQ(info.subKeys, 0u);
    EXPECT_EQ(info.values, 0u);
    ASSERT_EQ(store.createKey(parent, u"A\\B", child), ERROR_SUCCESS);
    // Named by path, the key itself goes along with its contents, here the A\B made just above.
    EXPECT_EQ(store.deleteTree(nullptr, u"\\Registry\\Machine\\SOFTWARE\\P"), ERROR_SUCCESS);
    EXPECT_FALSE(store.open(u"\\Registry\\Machine\\SOFTWARE\\P"));
}

TEST(RegistryStore, SubkeysEnumerateInCaseInsensitiveOrder)
{
    RegistryStore store;
    RegistryStore::Key base, k;
    ASSERT_EQ(store.createKey(nullptr, u"\\Registry\\Machine\\SOFTWARE\\E", base), ERROR_SUCCESS);
    // Created out of order and in mixed case: comparing raw character codes would give Alpha,
    // GAMMA, beta, since G (0x47) sorts before b (0x62).
    for (auto n : {u"beta", u"Alpha", u"GAMMA"}) ASSERT_EQ(store.createKey(base, n, k), ERROR_SUCCESS);
    std::u16string name;
    std::vector<std::u16string> names;
    for (DWORD i = 0; store.enumKey(base, i, name) == ERROR_SUCCESS; ++i) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"GAMMA"}));
}

TEST(RegistryStore, Wow6432NodeNamesTheSameKeysAsItsParent)
{
    RegistryStore store;
    ASSERT_EQ(store.setString(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu", u"Path", u"/opt/jemora"), ERROR_SUCCESS);
    std::u16string path;
    EXPECT_TRUE(store.getString(u"\\Registry\\Machine\\Software\\Wow6432Node\\JEMORA\\DOVodizu", u"Path", path));
    EXPECT_EQ(path, u"/opt/jemora");
    // The test never creates this name; it opens because it leads back to Classes, which a new
    // store already has.
    EXPECT_TRUE(store.open(u"\\Registry\\Machine\\SOFTWARE\\Classes\\Wow6432Node"));
}

// The file image of a store holding one DWORD: header, then the key records.
TEST(RegistryStore, FileImageGoldenBytes)
{
    RegistryStore store;
    // Adds only the subkey of User and its value V; Machine, SOFTWARE, Classes, SYSTEM and User in
    // the payload are what a new store starts with.
    ASSERT_EQ(store.setDword(u"\\Registry\\User\\S-1-5-21-1000", u"V", 0x11223344), ERROR_SUCCESS);
    const std::vector<BYTE> image = store.serialize();
    // clang-format off
    const std::vector<BYTE> payload = {
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,                  // root: no name, 0 values, 2 keys
        0x07, 0x00, 'M', 0, 'a', 0, 'c', 0, 'h', 0, 'i', 0, 'n', 0, 'e', 0,           // "Machine"
        0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
        0x08, 0x00, 'S', 0, 'O', 0, 'F', 0, 'T', 0, 'W', 0, 'A', 0, 'R', 0, 'E', 0,   // "SOFTWARE"
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x07, 0x00, 'C', 0, 'l', 0, 'a', 0, 's', 0, 's', 0, 'e', 0, 's', 0,           // "Classes"
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x06, 0x00, 'S', 0, 'Y', 0, 'S', 0, 'T', 0, 'E', 0, 'M', 0,                   // "SYSTEM"
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x04, 0x00, 'U', 0, 's', 0, 'e', 0, 'r', 0,                                   // "User"
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x0D, 0x00, 'S', 0, '-', 0, '1', 0, '-', 0, '5', 0, '-', 0, '2', 0, '1', 0, '-', 0, '1', 0, '0', 0, '0', 0, '0', 0,
        0x01, 0x00, 0x00, 0x00,                                                       // 1 value:
        0x01, 0x00, 'V', 0, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,           //   "V", REG_DWORD, 4 bytes
        0x44, 0x33, 0x22, 0x11,
        0x00, 0x00, 0x00, 0x00,                                                       // no subkeys
    };
    // clang-format on
    ASSERT_EQ(image.size(), sizeof(sim::RegistryFileHeader) + payload.size());
    // 32 is the header's size. A key record is the name length in UTF-16 units (2 bytes), the
    // name, the value count (4), the values, the subkey count (4), then the subkeys in the same
    // form, depth first.
    EXPECT_EQ(std::vector<BYTE>(image.begin() + 32, image.end()), payload);
    const std::vector<BYTE> header(image.begin(), image.begin() + 24);
    // The payload here is 176 bytes, which fits the one-byte cast; a sample of 256 bytes or more
    // would need the next size byte filled too.
    const std::vector<BYTE> expectedHeader = {
        'J', 'M', 'R', 'E', 'G', 'S', 'T', 'O', 1, 0, 0, 0, 32, 0, 0, 0, static_cast<BYTE>(payload.size()), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(header, expectedHeader);
    const std::uint32_t payloadCrc = sim::crc32(payload.data(), payload.size());
    EXPECT_EQ(std::memcmp(&image[24], &payloadCrc, 4), 0);
    // Covers bytes 0 to 27, so the payload checksum at 24 is included and the header checksum at
    // 28 is not; it can only be computed last.
    const std::uint32_t headerCrc = sim::crc32(image.data(), 28);
    EXPECT_EQ(std::memcmp(&image[28], &headerCrc, 4), 0);
    EXPECT_EQ(sim::crc32(reinterpret_cast<const BYTE*>("123456789"), 9), 0xCBF43926u);  // the IEEE check value

    RegistryStore decoded;
    std::string error;
    ASSERT_TRUE(decoded.deserialize(image.data(), image.size(), &error)) << error;
    DWORD v = 0;
    EXPECT_TRUE(decoded.getDword(u"\\Registry\\User\\S-1-5-21-1000", u"V", v));
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(decoded.serialize(), image);
}

// Gives each test a directory of its own and the path of a registry file that does not exist yet.
// Stores made in a test body are gone before the fixture's destructor removes the directory.
struct RegistryFile : ::testing::Test {
    RegistryFile()
    {
        // Process id and test name keep tests running side by side apart; remove_all first clears
        // what an aborted run with the same id left.
        dir = fs::temp_directory_path() /
              ("jmreg-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "registry.dat").string();
    }
    ~RegistryFile() override { fs::remove_all(dir); }
    std::vector<BYTE> readAll(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    }
    void writeAll(const std::string& p, const std::vector<BYTE>& bytes)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Holds a key under Machine and one under User, and is well over 40 bytes long, which the
    // damage at b[40] below needs.
    std::vector<BYTE> validImage()
    {
        RegistryStore s;
        s.setString(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu", u"Path", u"/opt/jemora");
        s.setDword(u"\\Registry\\User\\S-1-5-21-1000\\Software\\JEMORA", u"ShowIcon", 1);
        return s.serialize();
    }
    fs::path dir;
    std::string path;
};

TEST_F(RegistryFile, RoundTripThroughAnAtomicallyReplacedFile)
{
    {
        // The block ends this store before the file is read back, so the second store has only the
        // file to go by.
        RegistryStore store;
        EXPECT_EQ(store.attachFile(path).outcome, RegistryStore::LoadOutcome::Missing);
        ASSERT_EQ(store.setString(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu", u"Path", u"/opt/j\u00e9mora"), ERROR_SUCCESS);
        EXPECT_TRUE(store.dirty());
        std::string error;
        ASSERT_TRUE(store.flush(&error)) << error;
        EXPECT_FALSE(store.dirty());
        ASSERT_EQ(store.setDword(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu", u"Count", 7), ERROR_SUCCESS);
        ASSERT_TRUE(store.flush(&error)) << error;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"registry.dat"});  // no temporary file left behind

    RegistryStore reloaded;
    EXPECT_EQ(reloaded.attachFile(path).outcome, RegistryStore::LoadOutcome::Loaded);
    std::u16string s;
    DWORD count = 0;
    EXPECT_TRUE(reloaded.getString(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu", u"Path", s));
    EXPECT_EQ(s, u"/opt/j\u00e9mora");
    EXPECT_TRUE(reloaded.getDword(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu", u"Count", count));
    EXPECT_EQ(count, 7u);
}

TEST_F(RegistryFile, DamagedFileIsKeptAsideAndTheStoreStartsEmpty)
{
    const std::vector<BYTE> good = validImage();
    struct Damage {
        const char* what;
        std::function<std::vector<BYTE>(std::vector<BYTE>)> apply;
    } damages[] = {
        {"empty", [](std::vector<BYTE>) { return std::vector<BYTE>{}; }},
        {"truncated header",
         [](std::vector<BYTE> b) {
             b.resize(20);
             return b;
         }},
        {"truncated payload",
         [](std::vector<BYTE> b) {
             b.erase(b.end() - 3, b.end());
             return b;
         }},
        {"bad magic",
         [](std::vector<BYTE> b) {
             b[0] = 'X';
             return b;
         }},
        {"flipped payload bit",
         [](std::vector<BYTE> b) {
             // Byte 40 is the ninth payload byte, covered by the checksum stored at byte 24.
             b[40] ^= 0x10;
             return b;
         }},
        {"flipped header bit",
         [](std::vector<BYTE> b) {
             // Turns the 32 at byte 12 into 33; the checksum at byte 28 covers this byte.
             b[12] ^= 0x01;
             return b;
         }},
        {"trailing garbage",
         [](std::vector<BYTE> b) {
             b.push_back(0);
             return b;
         }},
        {"text file", [](std::vector<BYTE>) { return std::vector<BYTE>{'h', 'e', 'l', 'l', 'o', '\n'}; }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        // Without this the copy kept by the round before would still hold the .damaged name, and
        // the new one would get .damaged.1.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::vector<BYTE> bad = d.apply(good);
        writeAll(path, bad);
        RegistryStore store;
        const RegistryStore::LoadResult r = store.attachFile(path);
        EXPECT_EQ(r.outcome, RegistryStore::LoadOutcome::Damaged);
        EXPECT_NE(r.message.find("damaged"), std::string::npos) << r.message;
        EXPECT_EQ(r.keptAs, path + ".damaged");
        EXPECT_EQ(readAll(r.keptAs), bad);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(store.open(u"\\Registry\\Machine\\SOFTWARE\\JEMORA"));
        EXPECT_TRUE(store.open(u"\\Registry\\Machine\\SOFTWARE\\Classes"));
        // The store works and saves a sound file again.
        ASSERT_EQ(store.setDword(u"\\Registry\\Machine\\SOFTWARE\\X", u"V", 1), ERROR_SUCCESS);
        ASSERT_TRUE(store.flush());
        RegistryStore reloaded;
        EXPECT_EQ(reloaded.attachFile(path).outcome, RegistryStore::LoadOutcome::Loaded);
    }
}

TEST_F(RegistryFile, SecondDamagedFileDoesNotReplaceTheFirstKeptCopy)
{
    writeAll(path, {1, 2, 3});
    RegistryStore a;
    EXPECT_EQ(a.attachFile(path).keptAs, path + ".damaged");
    writeAll(path, {4, 5, 6});
    RegistryStore b;
    // The name .damaged is taken, so a number is added; the older copy must survive, as the last
    // check shows.
    EXPECT_EQ(b.attachFile(path).keptAs, path + ".damaged.1");
    EXPECT_EQ(readAll(path + ".damaged"), (std::vector<BYTE>{1, 2, 3}));
}

TEST_F(RegistryFile, UnreadableFileIsNeitherLoadedNorOverwritten)
{
    fs::create_directories(path);  // a directory where the file should be
    RegistryStore store;
    const RegistryStore::LoadResult r = store.attachFile(path);
    // Unreadable differs from Damaged: with no contents to judge, nothing is moved aside.
    EXPECT_EQ(r.outcome, RegistryStore::LoadOutcome::Unreadable);
    EXPECT_FALSE(r.message.empty());
    store.setDword(u"\\Registry\\Machine\\SOFTWARE\\X", u"V", 1);
    // flush returns true here although it leaves the path alone, so true does not prove that the
    // change is in a file.
    EXPECT_TRUE(store.flush());
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(RegistryFile, EveryTruncationOfAValidImageIsRefused)
{
    const std::vector<BYTE> good = validImage();
    // Stops one short of the full length, which is a valid image; n = 0 covers no input at all.
    // Each length gets a new store and must also give an error text.
    for (std::size_t n = 0; n < good.size(); ++n) {
        RegistryStore store;
        std::string error;
        EXPECT_FALSE(store.deserialize(good.data(), n, &error)) << n;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
