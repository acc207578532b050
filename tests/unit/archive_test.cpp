// The embedded archive reader on crafted files: a program part, the marker and
// a ZIP archive built here entry by entry, so each test can bend one rule
// (flags, method, checksum, duplicate names, trailing bytes, long names, a
// missing marker) and check that the reader answers nil instead of garbage.
// The fixtures are written into the build tree's tests/fixtures folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive.h"
#include "gc.h"
#include "loader.h"

namespace {

struct ZipEntry {
    std::string name;
    std::string data;
    int method = 8;          // 0 stored, 8 deflated, anything else as given
    uint32_t flags = 0;
    bool badCrc = false;
    long sizeDelta = 0;      // added to the uncompressed size in the local header
};

void put16(std::string &out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string &out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string rawDeflate(const std::string &in) {
    z_stream s = {};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, in.size()), '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string buildZip(const std::vector<ZipEntry> &entries) {
    std::string zip, directory;
    for (const ZipEntry &e : entries) {
        std::string packed = e.method == 8 && !e.data.empty() ? rawDeflate(e.data) : e.data;
        uint32_t crc = static_cast<uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef *>(e.data.data()), static_cast<uInt>(e.data.size())));
        if (e.badCrc) crc ^= 1;
        uint32_t size = static_cast<uint32_t>(static_cast<long>(e.data.size()) + e.sizeDelta);
        uint32_t offset = static_cast<uint32_t>(zip.size());
        put32(zip, 0x04034b50);
        put16(zip, 20);
        put16(zip, e.flags);
        put16(zip, static_cast<uint32_t>(e.method));
        put32(zip, 0);
        put32(zip, crc);
        put32(zip, static_cast<uint32_t>(packed.size()));
        put32(zip, size);
        put16(zip, static_cast<uint32_t>(e.name.size()));
        put16(zip, 3);
        zip += e.name;
        zip += "xyz";  // an extra field the reader must skip
        zip += packed;

        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, static_cast<uint32_t>(e.method));
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, static_cast<uint32_t>(packed.size()));
        put32(directory, size);
        put16(directory, static_cast<uint32_t>(e.name.size()));
        put16(directory, 2);  // extra field
        put16(directory, 5);  // comment
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += e.name;
        directory += "ex";
        directory += "hello";
    }
    uint32_t directoryOffset = static_cast<uint32_t>(zip.size());
    zip += directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<uint32_t>(entries.size()));
    put16(zip, static_cast<uint32_t>(entries.size()));
    put32(zip, static_cast<uint32_t>(directory.size()));
    put32(zip, directoryOffset);
    put16(zip, 0);
    return zip;
}

std::string fixturePath(const std::string &name) {
    std::filesystem::path dir = std::filesystem::path(QO_BINARY_DIR) / "tests" / "fixtures";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Writes program bytes, the marker and the archive (unless `marker` is false)
// and trailing bytes; answers the file opened for reading, with the cached
// archive offset forgotten so that the reader searches this file.
FILE *writeExecutable(const std::string &name, const std::string &program, const std::string &zip,
                      const std::string &trailing = "", bool marker = true) {
    std::string path = fixturePath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << program;
    if (marker) out << "QOFS";
    out << zip << trailing;
    out.close();
    dataStart = -2;
    return fopen(path.c_str(), "rb");
}

std::string bytesOf(Obj o) {
    if (isString(o)) return std::string(reinterpret_cast<char *>(objBytes(o)), stringBytes(o));
    if (isBinaryData(o)) return std::string(reinterpret_cast<char *>(objBytes(o)), binaryDataBytes(o));
    return "<not bytes>";
}

std::vector<std::string> namesOf(Obj list) {
    std::vector<std::string> names;
    if (!isArray(list)) return names;
    for (int i = 1; i <= objWords(list); i++) names.push_back(bytesOf(FIELD(list, i)));
    return names;
}

const std::string program(5000, '\x90');

}  // namespace

TEST(Archive, ListsAndExtractsStoredAndDeflatedEntries) {
    std::string text = "to hello { log 'hello' }\n";
    std::string big(30000, 'q');
    ZipEntry stored{"lib/a.qo", text, 0};
    ZipEntry deflated{"lib/b.qo", big, 8};
    ZipEntry binary{"app/data.bin", std::string("\0\1\2\3\4\5\6", 7), 8};
    FILE *f = writeExecutable("good.exe", program, buildZip({stored, deflated, binary}), std::string(2, '\0'));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(findDataStart(f), 5004);
    dataStart = findDataStart(f);
    int offset = 0;
    EXPECT_EQ(findZipDirectory(f, &offset), 3);
    EXPECT_GT(offset, 0);

    EXPECT_EQ(namesOf(embeddedFileList(f)), (std::vector<std::string>{"lib/a.qo", "lib/b.qo", "app/data.bin"}));

    Obj a = extractEmbeddedFile(f, "lib/a.qo", 0);
    ASSERT_TRUE(isString(a));
    EXPECT_EQ(bytesOf(a), text);
    Obj b = extractEmbeddedFile(f, "lib/b.qo", 1);
    ASSERT_TRUE(isBinaryData(b));
    EXPECT_EQ(binaryDataBytes(b), 30000);
    EXPECT_EQ(bytesOf(b), big);
    Obj bin = extractEmbeddedFile(f, "app/data.bin", 1);
    EXPECT_EQ(bytesOf(bin), std::string("\0\1\2\3\4\5\6", 7));
    EXPECT_EQ(extractEmbeddedFile(f, "lib/missing.qo", 0), nilObj);
    EXPECT_EQ(extractEmbeddedFile(f, "lib/a.q", 0), nilObj);  // names match whole
    fclose(f);
}

TEST(Archive, RefusedEntriesAnswerNil) {
    ZipEntry descriptor{"descriptor", "data with a descriptor", 8, 0x0008};
    ZipEntry encrypted{"encrypted", "secret", 0, 0x0001};
    ZipEntry unknownMethod{"method12", "bzip2 data", 12};
    ZipEntry badCrc{"badcrc", "checked contents, checked contents", 8, 0, true};
    ZipEntry storedBadCrc{"storedbadcrc", "stored", 0, 0, true};
    ZipEntry empty{"modules/", "", 0};
    ZipEntry storedLonger{"storedlonger", "short", 0, 0, false, 100};
    ZipEntry deflatedShorter{"deflatedshorter", "exactly this", 8, 0, false, -3};
    ZipEntry good{"good", "fine", 8};
    FILE *f = writeExecutable("refused.exe", program,
                              buildZip({descriptor, encrypted, unknownMethod, badCrc, storedBadCrc, empty,
                                        storedLonger, deflatedShorter, good}));
    ASSERT_NE(f, nullptr);
    for (const char *name : {"descriptor", "encrypted", "method12", "badcrc", "storedbadcrc", "modules/",
                             "storedlonger", "deflatedshorter"}) {
        EXPECT_EQ(extractEmbeddedFile(f, name, 0), nilObj) << name;
        EXPECT_EQ(extractEmbeddedFile(f, name, 1), nilObj) << name;
    }
    EXPECT_EQ(bytesOf(extractEmbeddedFile(f, "good", 0)), "fine");
    EXPECT_EQ(namesOf(embeddedFileList(f)).size(), 9u);
    fclose(f);
}

TEST(Archive, FirstOfDuplicateNamesWins) {
    FILE *f = writeExecutable("duplicates.exe", program,
                              buildZip({{"lib/x.qo", "first", 0}, {"lib/x.qo", "second", 8}}));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(bytesOf(extractEmbeddedFile(f, "lib/x.qo", 0)), "first");
    EXPECT_EQ(namesOf(embeddedFileList(f)), (std::vector<std::string>{"lib/x.qo", "lib/x.qo"}));
    fclose(f);
}

TEST(Archive, BytesAfterTheEndRecord) {
    for (size_t trailing : {0, 2, 1000, 70000}) {
        FILE *f = writeExecutable("trailing.exe", program, buildZip({{"startup.qo", "log 1", 8}}),
                                  std::string(trailing, '\0'));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(bytesOf(extractEmbeddedFile(f, "startup.qo", 0)), "log 1") << trailing;
        fclose(f);
    }
}

TEST(Archive, LongNamesKeepTheirFirst1023Bytes) {
    std::string longName = "lib/" + std::string(1096, 'n');
    FILE *f = writeExecutable("longname.exe", program, buildZip({{longName, "long", 0}, {"after", "next", 0}}));
    ASSERT_NE(f, nullptr);
    std::vector<std::string> names = namesOf(embeddedFileList(f));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], longName.substr(0, 1023));
    EXPECT_EQ(names[1], "after");  // the rest of the long name was skipped
    EXPECT_EQ(bytesOf(extractEmbeddedFile(f, longName.substr(0, 1023).c_str(), 0)), "long");
    fclose(f);
}

TEST(Archive, NoMarkerMeansNoArchive) {
    // A ZIP without the marker, and a marker that no local header follows.
    FILE *f = writeExecutable("nomarker.exe", program, buildZip({{"startup.qo", "log 1", 0}}), "", false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(findDataStart(f), -1);
    EXPECT_EQ(embeddedFileList(f), nilObj);
    EXPECT_EQ(dataStart, -1);
    EXPECT_EQ(extractEmbeddedFile(f, "startup.qo", 0), nilObj);
    fclose(f);

    f = writeExecutable("markeronly.exe", program + "QOFS", "not a zip");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(findDataStart(f), -1);
    fclose(f);

    f = writeExecutable("empty.exe", "", "", "", false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(findDataStart(f), -1);
    fclose(f);
}

TEST(Archive, MarkerFoundAcrossWindowsAndAfterFalseStarts) {
    // The search reads 10,010-byte windows every 10,000 bytes: markers that
    // straddle a window boundary, and a "QOFS" without a local header first.
    for (size_t prefix : {0, 9995, 9996, 9998, 10000, 10002, 25003}) {
        std::string bytes = "QOFSnope" + std::string(prefix, 'x');
        FILE *f = writeExecutable("window.exe", bytes, buildZip({{"a", "b", 0}}));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(findDataStart(f), static_cast<int>(bytes.size() + 4)) << prefix;
        dataStart = -2;
        EXPECT_EQ(bytesOf(extractEmbeddedFile(f, "a", 0)), "b") << prefix;
        fclose(f);
    }
}

TEST(Archive, InconsistentOrMissingEndRecord) {
    std::string zip = buildZip({{"a", "b", 0}});
    std::string twoDisks = zip;
    twoDisks[twoDisks.size() - 22 + 4] = 1;  // number of this disk
    FILE *f = writeExecutable("twodisks.exe", program, twoDisks);
    ASSERT_NE(f, nullptr);
    dataStart = findDataStart(f);
    int offset = 0;
    EXPECT_EQ(findZipDirectory(f, &offset), 0);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(extractEmbeddedFile(f, "a", 0), nilObj);
    EXPECT_EQ(namesOf(embeddedFileList(f)).size(), 0u);
    EXPECT_TRUE(isArray(embeddedFileList(f)));
    fclose(f);

    f = writeExecutable("noend.exe", program, zip.substr(0, zip.size() - 22));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(isArray(embeddedFileList(f)));
    EXPECT_EQ(namesOf(embeddedFileList(f)).size(), 0u);
    fclose(f);

    // The data of an entry cut short by the end of the file.
    std::string cut = buildZip({{"a", std::string(5000, 'z'), 0}});
    f = writeExecutable("cut.exe", program, cut.substr(0, 100));
    ASSERT_NE(f, nullptr);
    dataStart = findDataStart(f);
    EXPECT_EQ(extractFileData(dataStart, f, 0), nilObj);
    fclose(f);
}

TEST(Archive, PackedExecutableFindsOnlyItsAppendedMarker) {
    // qopack appends the marker and a ZIP of lib/, modules/ and app/ to the
    // linked program. The program's own bytes must not hold the marker
    // pattern, or the search would stop inside them.
    namespace fs = std::filesystem;
    fs::path source = fs::path(fixturePath("packsource"));
    fs::remove_all(source);
    fs::create_directories(source / "lib" / "sub");
    fs::create_directories(source / "modules");
    fs::create_directories(source / "app" / "ignored");
    auto write = [](const fs::path &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    std::string repeated;
    for (int i = 0; i < 200; i++) repeated += "to f" + std::to_string(i % 7) + " { return 1 }\n";
    write(source / "lib" / "b.qo", repeated);
    write(source / "lib" / "a.qo", "x");
    write(source / "lib" / "sub" / "c.qo", "c");
    write(source / "modules" / "m.qom", "module");
    write(source / "app" / "startup.qo", "to startup { }");
    write(source / "app" / "empty", "");
    write(source / "app" / "ignored" / "deep", "not packed");
    write(source / "lib" / ".gitkeep", "");
    write(source / "lib" / "sub" / ".hidden.qo", "not packed");
    write(source / "app" / ".gitkeep", "");

    std::string bare = std::string(QO_BINARY_DIR) + "/qo-bare";
    std::string packed = fixturePath("packed.exe");
    std::string command = std::string(QO_BINARY_DIR) + "/qopack " + bare + " " + packed + " " + source.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::error_code ec;
    auto bareSize = fs::file_size(bare, ec);
    ASSERT_FALSE(ec);

    FILE *f = fopen(packed.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    dataStart = -2;
    EXPECT_EQ(findDataStart(f), static_cast<int>(bareSize) + 4);
    EXPECT_EQ(namesOf(embeddedFileList(f)),
              (std::vector<std::string>{"lib/a.qo", "lib/b.qo", "lib/sub/c.qo", "modules/m.qom", "empty",
                                        "startup.qo"}));
    EXPECT_EQ(bytesOf(extractEmbeddedFile(f, "lib/b.qo", 0)), repeated);
    EXPECT_EQ(bytesOf(extractEmbeddedFile(f, "lib/a.qo", 0)), "x");
    EXPECT_EQ(bytesOf(extractEmbeddedFile(f, "startup.qo", 0)), "to startup { }");
    EXPECT_EQ(extractEmbeddedFile(f, "empty", 0), nilObj);
    fclose(f);

    f = fopen(bare.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    dataStart = -2;
    EXPECT_EQ(findDataStart(f), -1);
    fclose(f);
    dataStart = -2;
}

// Size fields that a damaged local header makes up are refused before the
// reader allocates: a packed size beyond the end of the file, an unpacked
// size more than deflate can produce from the packed bytes. Each would fit
// the heap, so reading would allocate hundreds of megabytes for nothing.
TEST(Archive, MadeUpSizesAllocateNothing) {
    const uint32_t huge = 300000000;
    for (int field : {18, 22}) {  // compressed size, uncompressed size
        std::string zip = buildZip({{"lib/a.qo", std::string(2000, 'a'), 8}});
        for (int b = 0; b < 4; b++) zip[field + b] = static_cast<char>(huge >> (8 * b));
        FILE *f = writeExecutable("madeup.exe", program, zip);
        ASSERT_NE(f, nullptr);
        Obj *before = freeStart;
        EXPECT_EQ(extractEmbeddedFile(f, "lib/a.qo", 1), nilObj) << "field " << field;
        EXPECT_LT(freeStart - before, 10000) << "field " << field;
        fclose(f);
    }
    dataStart = -2;
}

// A fuzz of the reader: a good archive damaged at random (bytes flipped in
// the entries, the directory or the end record, offset and size fields set to
// extreme values, the file cut short) is listed and each listed entry read
// both ways. Whatever the damage, the reader answers nil, an Array of Strings
// or the entry's bytes, and never reads outside what it made.
TEST(Archive, DamagedArchivesAreReadWithoutHarm) {
    std::vector<ZipEntry> entries = {
        {"lib/a.qo", "to a { log 'a' }\n", 0}, {"lib/b.qo", std::string(3000, 'b') + "\n", 8},
        {"app/data.bin", std::string("\0\1\2\3\4\5\6", 7), 8}, {"empty", "", 0},
        {std::string(300, 'n'), "long name", 8}, {"lib/c.qo", "log (3 + 4)\n", 8}};
    const std::string zip = buildZip(entries);
    uint32_t state = 0x2545F491u;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    static const uint32_t extremes[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFu, 0x7FFFFFF0u, 0x40000000u};
    for (int round = 0; round < 600; round++) {
        std::string bad = zip;
        switch (next() % 4) {
            case 0:
                for (int i = 1 + static_cast<int>(next() % 8); i > 0; i--)
                    bad[next() % bad.size()] ^= static_cast<char>(1 + next() % 255);
                break;
            case 1: {
                uint32_t value = extremes[next() % (sizeof extremes / sizeof extremes[0])];
                size_t at = next() % bad.size();
                for (size_t b = 0; b < 4 && at + b < bad.size(); b++) bad[at + b] = static_cast<char>(value >> (8 * b));
                break;
            }
            case 2: bad.resize(next() % bad.size()); break;
            default: {
                // The directory and end record: the last part of the archive.
                size_t from = bad.size() > 600 ? bad.size() - 600 : 0;
                for (int i = 1 + static_cast<int>(next() % 4); i > 0; i--)
                    bad[from + next() % (bad.size() - from)] = static_cast<char>(next());
            }
        }
        FILE *f = writeExecutable("damaged.exe", program, bad);
        ASSERT_NE(f, nullptr);
        Obj list = embeddedFileList(f);
        ASSERT_TRUE(list == nilObj || isArray(list)) << "round " << round;
        std::vector<std::string> names = namesOf(list);
        for (int i = 1; isArray(list) && i <= objWords(list); i++)
            ASSERT_TRUE(isString(FIELD(list, i))) << "round " << round;
        for (const std::string &name : names) {
            Obj text = extractEmbeddedFile(f, name.c_str(), 0);
            Obj data = extractEmbeddedFile(f, name.c_str(), 1);
            EXPECT_TRUE(text == nilObj || isString(text)) << "round " << round << " entry " << name;
            EXPECT_TRUE(data == nilObj || isBinaryData(data)) << "round " << round << " entry " << name;
        }
        fclose(f);
        if (round % 100 == 99) collectGarbage(0);  // nothing of a round outlives it
    }
    dataStart = -2;
}

TEST(LibraryLoader, PrematureEndNamesTheEntry) {
    testing::internal::CaptureStdout();
    loadQOFile("lib/broken.qo", newString("to unfinished {\n  log 1\n"));
    loadQOFile("lib/nothing.qo", nilObj);
    loadQOFile("lib/empty.qo", newString(""));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Premature end of file; missing '}'? lib/broken.qo\n");
}

TEST(LibraryLoader, LoadsLibEntriesInOrderThenStartup) {
    // A packed executable whose library defines a function, uses it from a
    // later source, leaves one source unfinished, and whose start-up script
    // defines `startup`. Module files are packed but not loaded.
    namespace fs = std::filesystem;
    fs::path source = fs::path(fixturePath("librarysource"));
    fs::remove_all(source);
    fs::create_directories(source / "lib");
    fs::create_directories(source / "modules");
    fs::create_directories(source / "app");
    auto write = [](const fs::path &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    write(source / "lib" / "a.qo", "to libA { return 'from lib a' }\n");
    write(source / "lib" / "b.qo", "log (libA)\n");
    write(source / "lib" / "c.qo", "log 'lib c'\nto broken {\n");
    write(source / "lib" / "d.qo", "log 'lib d'\n");
    write(source / "modules" / "m.qom", "log 'modules are not loaded'\n");
    write(source / "app" / "startup.qo", "log 'startup.qo'\nto startup { log 'startup called' }\n");
    write(source / "app" / "check.qo",
          "log (count (listEmbeddedFiles)) (at (listEmbeddedFiles) 1) (readEmbeddedFile 'lib/d.qo')\n"
          "log (byteCount (readEmbeddedFile 'lib/d.qo' true)) (readEmbeddedFile 'lib/missing.qo')\n");

    std::string packed = fixturePath("library.exe");
    std::string command =
        std::string(QO_BINARY_DIR) + "/qopack " + QO_BINARY_DIR + "/qo-bare " + packed + " " + source.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string loaded =
        "from lib a \nlib c \nPremature end of file; missing '}'? lib/c.qo\nlib d \nstartup.qo \nstartup called \n";
    auto run = [](const std::string &commandLine) {
        FILE *p = popen(commandLine.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        if (p) pclose(p);
        return out;
    };
    EXPECT_EQ(run(packed + " </dev/null"), loaded);
    EXPECT_EQ(run(packed + " -e </dev/null"), loaded);
    // Without the marker there is nothing to load.
    EXPECT_EQ(run(std::string(QO_BINARY_DIR) + "/qo-bare -e </dev/null"), "");
    EXPECT_EQ(run(std::string(QO_BINARY_DIR) + "/qo-bare </dev/null"), "");
    EXPECT_EQ(run("cd " + (source / "app").string() + " && " + packed + " check.qo </dev/null"),
              "7 lib/a.qo log 'lib d'\n \n12 nil \n");
}
