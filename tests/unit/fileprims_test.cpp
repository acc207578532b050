// The byte and file primitives where a script cannot reach: digests and
// checksums against values that standard tools (sha256sum, python3's zlib)
// compute at test time, raw deflate streams exchanged with python3's zlib,
// inflate refusing output that the object memory cannot hold, and readFile on
// a FIFO, which has no size to take. Fixtures are written into the build
// tree's tests/fixtures folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "prims.h"

Obj primSHA256(int nargs, Obj args[]);
Obj primZlibCRC(int nargs, Obj args[]);
Obj primZlibDeflate(int nargs, Obj args[]);
Obj primZlibInflate(int nargs, Obj args[]);
Obj primReadFile(int nargs, Obj args[]);
Obj primWriteFile(int nargs, Obj args[]);

namespace {

std::string fixturePath(const std::string &name) {
    std::filesystem::path dir = std::filesystem::path(QO_BINARY_DIR) / "tests" / "fixtures";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

void writeBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line that a shell command prints.
std::string commandOutput(const std::string &command) {
    FILE *p = popen(command.c_str(), "r");
    if (!p) return "";
    char line[4096] = {0};
    if (!fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The system's python3 starts faster than one found through version shims.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

Obj binaryOf(const std::string &bytes) {
    Obj d = newBinaryData(static_cast<int>(bytes.size()));
    memcpy(objBytes(d), bytes.data(), bytes.size());
    return d;
}

Obj stringOf(const std::string &bytes) {
    Obj s = allocateString(static_cast<int>(bytes.size()));
    memcpy(objBytes(s), bytes.data(), bytes.size());
    return s;
}

std::string bytesOf(Obj o) {
    if (isString(o)) return std::string(reinterpret_cast<char *>(objBytes(o)), stringBytes(o));
    if (isBinaryData(o)) return std::string(reinterpret_cast<char *>(objBytes(o)), binaryDataBytes(o));
    return "<not bytes>";
}

// Runs a primitive with the failure flags cleared and answers what it
// printed; *result gets its answer.
template <typename F>
std::string capture(F call, Obj *result) {
    stopFlag = 0;
    errorFlag = 0;
    testing::internal::CaptureStdout();
    *result = call();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> sampleInputs() {
    std::string binary;
    for (int i = 0; i < 1000; i++) binary.push_back(static_cast<char>((i * 7 + i / 13) & 0xFF));
    return {"", "abc", "123456789", std::string(1000000, 'a'), binary,
            "The quick brown fox jumps over the lazy dog"};
}

}  // namespace

TEST(FilePrims, DigestsAndChecksumsMatchStandardTools) {
    std::vector<std::string> inputs = sampleInputs();
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string path = fixturePath("digest" + std::to_string(i) + ".bin");
        writeBytes(path, inputs[i]);
        std::string expected = commandOutput("sha256sum '" + path + "'").substr(0, 64);
        ASSERT_EQ(expected.size(), 64u);
        for (Obj data : {binaryOf(inputs[i]), stringOf(inputs[i])}) {
            if (isString(data) && inputs[i].find('\0') != std::string::npos) continue;
            Obj digest = primSHA256(1, &data);
            EXPECT_EQ(bytesOf(digest), expected) << i;
        }
        std::string sums = commandOutput(python() + " -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); "
                                         "print(zlib.crc32(d), zlib.adler32(d))\" '" + path + "'");
        unsigned long crc = 0, adler = 0;
        ASSERT_EQ(sscanf(sums.c_str(), "%lu %lu", &crc, &adler), 2) << sums;
        Obj args[3] = {binaryOf(inputs[i]), falseObj, nilObj};
        EXPECT_EQ(uint32Value(primZlibCRC(2, args)), crc) << i;
        args[1] = trueObj;
        EXPECT_EQ(uint32Value(primZlibCRC(2, args)), adler) << i;
    }
}

TEST(FilePrims, RawDeflateStreamsInteroperateWithPython) {
    std::vector<std::string> inputs = sampleInputs();
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string original = fixturePath("plain" + std::to_string(i) + ".bin");
        std::string ours = fixturePath("ours" + std::to_string(i) + ".deflate");
        std::string theirs = fixturePath("theirs" + std::to_string(i) + ".deflate");
        writeBytes(original, inputs[i]);
        Obj data = binaryOf(inputs[i]);
        writeBytes(ours, bytesOf(primZlibDeflate(1, &data)));
        std::string check = commandOutput(
            python() + " -c \"import zlib,sys; a=open(sys.argv[1],'rb').read(); b=open(sys.argv[2],'rb').read(); "
            "print(zlib.decompress(b, -15) == a)\" '" + original + "' '" + ours + "'");
        EXPECT_EQ(check, "True") << i;
        ASSERT_EQ(system((python() + " -c \"import zlib,sys; c=zlib.compressobj(9, zlib.DEFLATED, -15); "
                          "open(sys.argv[2],'wb').write(c.compress(open(sys.argv[1],'rb').read()) + c.flush())\" '" +
                          original + "' '" + theirs + "'").c_str()), 0);
        Obj args[2] = {binaryOf(readBytes(theirs)), nilObj};
        EXPECT_EQ(bytesOf(primZlibInflate(1, args)), inputs[i]) << i;
    }
}

TEST(FilePrims, InflateRefusesOutputTheHeapCannotHold) {
    // Two megabytes of zeros in a stream of about two kilobytes, inflated
    // with the heap cut down to one megabyte of room.
    Obj zeros = newBinaryData(2000000);
    Obj stream = primZlibDeflate(1, &zeros);
    ASSERT_TRUE(isBinaryData(stream));
    Obj *savedFreeStart = freeStart;
    freeStart = memEnd - 250000;
    Obj result;
    std::string out = capture([&] { return primZlibInflate(1, &stream); }, &result);
    freeStart = savedFreeStart;
    EXPECT_EQ(result, nilObj);
    EXPECT_EQ(out, "Insufficient memory\n");
    EXPECT_TRUE(errorFlag);
    Obj again;
    capture([&] { return primZlibInflate(1, &stream); }, &again);
    EXPECT_EQ(binaryDataBytes(again), 2000000);
    stopFlag = 0;
    errorFlag = 0;
}

TEST(FilePrims, ReadFileOfAFifoIsAReadError) {
    std::string path = fixturePath("fifo");
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Held open for reading and writing, so that opening it does not wait
    // for a writer.
    int keep = open(path.c_str(), O_RDWR);
    ASSERT_GE(keep, 0);
    ASSERT_EQ(write(keep, "data", 4), 4);
    Obj name = newString(path.c_str());
    Obj result;
    std::string out = capture([&] { return primReadFile(1, &name); }, &result);
    close(keep);
    unlink(path.c_str());
    EXPECT_EQ(result, nilObj);
    EXPECT_EQ(out, "File read error\n");
    stopFlag = 0;
    errorFlag = 0;
}

TEST(FilePrims, WriteFileReportsAFailingClose) {
    // /dev/full takes the buffered write and refuses the flush at the close.
    Obj args[2] = {newString("/dev/full"), newString("no room on this device")};
    Obj result;
    std::string out = capture([&] { return primWriteFile(2, args); }, &result);
    EXPECT_EQ(result, nilObj);
    EXPECT_EQ(out, "cannot write the file\n");
    stopFlag = 0;
    errorFlag = 0;
}
