// The embedded archive reader and the library loader.
//
// The executable is its program bytes, the marker "QOFS", then a ZIP archive
// whose offsets count from the byte after the marker. The marker is found by a
// forward search in overlapping windows for "QOFS" followed by a local-header
// signature; that eight-byte pattern is kept XOR-masked with a key the
// compiler cannot see, so the program's own bytes never contain it. The end
// record is found by a backward search, then the central directory is walked
// header by header and each entry read from its local header (methods stored
// and deflated only, flags 0, sizes that fit the file, CRC checked). The
// reader reports nothing: whatever cannot be found or read answers nil.
#include "archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>

int dataStart = -2;

// ---- Little-endian fields ----

static uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
static uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static bool readExactly(FILE *file, void *buffer, size_t count) {
    return fread(buffer, 1, count, file) == count;
}

// ---- The running executable ----

static bool appPathInto(char *buffer, size_t size) {
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0) return false;
    buffer[n] = 0;
    buffer[size - 1] = 0;
    return true;
}

Obj appPath() {
    char path[4096];
    if (!appPathInto(path, sizeof path)) return nilObj;
    return newString(path);
}

FILE *openAppFile() {
    char path[4096];
    if (!appPathInto(path, sizeof path)) return nullptr;
    return fopen(path, "rb");
}

// ---- The marker ----

constexpr int MarkerWindow = 10000;
constexpr int MarkerLength = 8;
// "QOFS" then 0x50 0x4B 0x03 0x04, each byte XOR 0xA5.
static const uint8_t maskedMarker[MarkerLength] = {0xF4, 0xEA, 0xE3, 0xF6, 0xF5, 0xEE, 0xA6, 0xA1};
static volatile uint8_t markerKey = 0xA5;

int findDataStart(FILE *file) {
    if (dataStart >= -1) return dataStart;
    uint8_t marker[MarkerLength];
    uint8_t key = markerKey;
    for (int i = 0; i < MarkerLength; i++) marker[i] = maskedMarker[i] ^ key;
    static uint8_t window[MarkerWindow + MarkerLength + 2];
    for (long offset = 0;; offset += MarkerWindow) {
        if (offset > INT_MAX - MarkerWindow) return -1;
        if (fseek(file, offset, SEEK_SET) != 0) return -1;
        size_t got = fread(window, 1, sizeof window, file);
        if (got == 0) return -1;
        if (got >= MarkerLength) {
            const uint8_t *p = window;
            const uint8_t *last = window + got - MarkerLength;
            while (p <= last) {
                p = static_cast<const uint8_t *>(memchr(p, marker[0], static_cast<size_t>(last - p) + 1));
                if (!p) break;
                if (memcmp(p, marker, MarkerLength) == 0)
                    return static_cast<int>(offset + (p - window) + 4);
                p++;
            }
        }
        if (got < sizeof window) return -1;
    }
}

// ---- The end record ----

int findZipDirectory(FILE *file, int *offset) {
    *offset = -1;
    if (fseek(file, 0, SEEK_END) != 0) return 0;
    long size = ftell(file);
    if (size < 4) return 0;
    // Read backwards in blocks that overlap by three bytes, so a signature
    // that straddles two blocks is seen whole in the earlier one.
    static uint8_t block[65536];
    long blockEnd = size;  // one past the last byte of the block to read
    while (blockEnd >= 4) {
        long blockStart = blockEnd - static_cast<long>(sizeof block);
        if (blockStart < 0) blockStart = 0;
        size_t want = static_cast<size_t>(blockEnd - blockStart);
        if (fseek(file, blockStart, SEEK_SET) != 0 || !readExactly(file, block, want)) return 0;
        for (long i = static_cast<long>(want) - 4; i >= 0; i--) {
            if (block[i] != 0x50 || le32(block + i) != 0x06054b50) continue;
            uint8_t record[16];  // the fields up to the directory offset
            if (fseek(file, blockStart + i + 4, SEEK_SET) != 0 || !readExactly(file, record, sizeof record))
                return 0;
            uint32_t disk = le16(record), directoryDisk = le16(record + 2);
            uint32_t entriesHere = le16(record + 4), totalEntries = le16(record + 6);
            uint32_t directoryOffset = le32(record + 12);
            if (disk != directoryDisk || entriesHere != totalEntries || directoryOffset > INT_MAX)
                return 0;
            *offset = static_cast<int>(directoryOffset);
            return static_cast<int>(totalEntries);
        }
        if (blockStart == 0) break;
        blockEnd = blockStart + 3;
    }
    return 0;
}

// ---- The central directory ----


int readDirEntry(FILE *file, char *nameBuffer) {
    nameBuffer[0] = 0;
    uint8_t header[46];
    if (!readExactly(file, header, sizeof header) || le32(header) != 0x02014b50) return -1;
    uint32_t nameLength = le16(header + 28);
    uint32_t extraLength = le16(header + 30);
    uint32_t commentLength = le16(header + 32);
    uint32_t localOffset = le32(header + 42);
    uint32_t kept = nameLength < MaxEntryName ? nameLength : MaxEntryName;
    if (!readExactly(file, nameBuffer, kept)) {
        nameBuffer[0] = 0;
        return -1;
    }
    nameBuffer[kept] = 0;
    long skip = static_cast<long>(nameLength - kept) + extraLength + commentLength;
    if (skip > 0 && fseek(file, skip, SEEK_CUR) != 0) return -1;
    if (localOffset > INT_MAX) return -1;
    return static_cast<int>(localOffset);
}

// ---- Entries ----

int entryFileOffset(int localOffset) {
    long offset = static_cast<long>(dataStart) + localOffset;
    return offset > INT_MAX ? -1 : static_cast<int>(offset);
}

constexpr uint64_t MaxInflateRatio = 1032;

// The bytes between the stream position and the end of the file (0 when
// they cannot be told).
static uint64_t bytesLeft(FILE *file) {
    struct stat info;
    long position = ftell(file);
    if (position < 0 || fstat(fileno(file), &info) != 0 || info.st_size < position) return 0;
    return static_cast<uint64_t>(info.st_size - position);
}

// An object of `bytes` bytes of the requested kind, or nil when the object
// memory cannot take it. A String keeps a NUL after its bytes.
static Obj newEntryObject(uint32_t bytes, int asBinaryData) {
    if (bytes > 0x7FFFFFF0u) return nilObj;
    if (!canAllocate(static_cast<int>((bytes + 3) / 4) + 1)) return nilObj;
    return asBinaryData ? newBinaryData(static_cast<int>(bytes)) : allocateString(static_cast<int>(bytes));
}

Obj extractFileData(int fileOffset, FILE *file, int asBinaryData) {
    if (fileOffset < 0 || fseek(file, fileOffset, SEEK_SET) != 0) return nilObj;
    uint8_t header[30];
    if (!readExactly(file, header, sizeof header) || le32(header) != 0x04034b50) return nilObj;
    uint32_t flags = le16(header + 6);
    uint32_t method = le16(header + 8);
    uint32_t crc = le32(header + 14);
    uint32_t compressedSize = le32(header + 18);
    uint32_t size = le32(header + 22);
    long skip = static_cast<long>(le16(header + 26)) + le16(header + 28);
    if (fseek(file, skip, SEEK_CUR) != 0) return nilObj;
    if (flags != 0 || (method != 0 && method != 8)) return nilObj;
    if (compressedSize == 0) return nilObj;
    // A stored entry holds exactly its bytes; any other size pair would have
    // the checksum cover bytes that were never read.
    if (method == 0 && size != compressedSize) return nilObj;
    // Sizes that a damaged header makes up are refused before anything is
    // allocated: the packed bytes must lie in the file, and deflate never
    // expands its input more than 1032 times.
    if (compressedSize > bytesLeft(file)) return nilObj;
    if (method == 8 && size > static_cast<uint64_t>(compressedSize) * MaxInflateRatio) return nilObj;

    Obj data = newEntryObject(compressedSize, asBinaryData);
    if (data == nilObj) return nilObj;
    if (!readExactly(file, objBytes(data), compressedSize)) return nilObj;

    Obj result = data;
    if (method == 8) {
        result = newEntryObject(size, asBinaryData);
        if (result == nilObj) return nilObj;
        z_stream stream = {};
        if (inflateInit2_(&stream, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
            return nilObj;
        stream.next_in = objBytes(data);
        stream.avail_in = compressedSize;
        stream.next_out = objBytes(result);
        stream.avail_out = size;
        int status = inflate(&stream, Z_FINISH);
        uLong produced = stream.total_out;
        int endStatus = inflateEnd(&stream);
        if (status != Z_STREAM_END || endStatus != Z_OK || produced != size) return nilObj;
    }
    uLong check = crc32(0L, objBytes(result), size);
    if (static_cast<uint32_t>(check) != crc) return nilObj;
    return result;
}

int seekZipDirectory(FILE *file) {
    dataStart = findDataStart(file);
    if (dataStart < 0) return 0;
    int offset;
    int count = findZipDirectory(file, &offset);
    if (count <= 0 || offset <= 0) return 0;
    if (fseek(file, static_cast<long>(dataStart) + offset, SEEK_SET) != 0) return 0;
    return count;
}

Obj extractEmbeddedFile(FILE *file, const char *name, int asBinaryData) {
    int count = seekZipDirectory(file);
    char entryName[MaxEntryName + 1];
    for (int i = 0; i < count; i++) {
        int localOffset = readDirEntry(file, entryName);
        if (localOffset != -1 && strcmp(entryName, name) == 0)
            return extractFileData(entryFileOffset(localOffset), file, asBinaryData);
    }
    return nilObj;
}

Obj embeddedFileList(FILE *file) {
    dataStart = findDataStart(file);
    if (dataStart < 0) return nilObj;
    int offset;
    int count = findZipDirectory(file, &offset);
    if (count <= 0) return newArray(0);
    Obj list = newArray(count);
    if (fseek(file, static_cast<long>(dataStart) + offset, SEEK_SET) != 0) return list;
    char entryName[MaxEntryName + 1];
    for (int i = 0; i < count; i++) {
        readDirEntry(file, entryName);
        Obj s = newString(entryName);
        FIELD(list, i + 1) = s;
    }
    return list;
}
