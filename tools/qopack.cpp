// Builds the complete qo executable: the linked program, then the marker
// "QOFS", then a ZIP archive of the checkout's lib/ and modules/ (under their
// own paths) and of the files of app/ (at the root of the archive). Entries
// are deflated (raw deflate, as ZIP method 8) unless that would not make them
// smaller, then stored; an empty file is stored empty. Names are sorted, so
// the library loads in a fixed order and the archive is the same on every
// build. All archive offsets count from the byte after the marker, so the
// archive is a ZIP file in its own right. Dot files are left out.
// Usage: qopack <linked program> <output> <source folder>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    fs::path path;
};

struct Written {
    std::string name;
    uint32_t crc, compressedSize, size, offset;
    uint16_t method;
};

static void put16(std::string &out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
static void put32(std::string &out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

static bool readWhole(const fs::path &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

static bool rawDeflate(const std::string &in, std::string &out) {
    z_stream stream = {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.resize(deflateBound(&stream, static_cast<uLong>(in.size())));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return status == Z_STREAM_END;
}

// The regular files below `folder`, named `prefix` + their path relative to it.
// Dot files (the placeholders that keep empty folders in the repository,
// editor leftovers) are not part of the library.
static bool isHidden(const fs::path &path) { return path.filename().string().rfind('.', 0) == 0; }

static void collect(const fs::path &folder, const std::string &prefix, bool recursive,
                    std::vector<Entry> &entries) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    std::vector<Entry> found;
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
            if (it->is_regular_file(ec) && !isHidden(it->path()))
                found.push_back({prefix + fs::relative(it->path(), folder).generic_string(), it->path()});
        }
    } else {
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
            if (it->is_regular_file(ec) && !isHidden(it->path()))
                found.push_back({prefix + it->path().filename().string(), it->path()});
        }
    }
    std::sort(found.begin(), found.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    entries.insert(entries.end(), found.begin(), found.end());
}

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: qopack program output sourcedir\n";
        return 2;
    }
    std::string program;
    if (!readWhole(argv[1], program)) {
        std::cerr << "qopack: cannot read " << argv[1] << "\n";
        return 1;
    }
    fs::path source = argv[3];
    std::vector<Entry> entries;
    collect(source / "lib", "lib/", true, entries);
    collect(source / "modules", "modules/", true, entries);
    collect(source / "app", "", false, entries);
    if (entries.size() > 0xFFFF) {
        std::cerr << "qopack: too many files\n";
        return 1;
    }

    // Fixed DOS time and date (1980-01-01 00:00) keep builds reproducible.
    const uint32_t dosTime = 0, dosDate = (1 << 5) | 1;
    std::string archive;
    std::vector<Written> written;
    for (const Entry &entry : entries) {
        std::string bytes, packed;
        if (!readWhole(entry.path, bytes)) {
            std::cerr << "qopack: cannot read " << entry.path << "\n";
            return 1;
        }
        Written w;
        w.name = entry.name;
        w.crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef *>(bytes.data()),
                                            static_cast<uInt>(bytes.size())));
        w.size = static_cast<uint32_t>(bytes.size());
        w.method = 0;
        if (!bytes.empty() && rawDeflate(bytes, packed) && packed.size() < bytes.size()) {
            w.method = 8;
        } else {
            packed = bytes;
        }
        w.compressedSize = static_cast<uint32_t>(packed.size());
        w.offset = static_cast<uint32_t>(archive.size());
        put32(archive, 0x04034b50);
        put16(archive, 20);
        put16(archive, 0);
        put16(archive, w.method);
        put16(archive, dosTime);
        put16(archive, dosDate);
        put32(archive, w.crc);
        put32(archive, w.compressedSize);
        put32(archive, w.size);
        put16(archive, static_cast<uint32_t>(w.name.size()));
        put16(archive, 0);
        archive += w.name;
        archive += packed;
        written.push_back(w);
    }
    uint32_t directoryOffset = static_cast<uint32_t>(archive.size());
    for (const Written &w : written) {
        put32(archive, 0x02014b50);
        put16(archive, (3 << 8) | 20);  // made on Unix, ZIP 2.0
        put16(archive, 20);
        put16(archive, 0);
        put16(archive, w.method);
        put16(archive, dosTime);
        put16(archive, dosDate);
        put32(archive, w.crc);
        put32(archive, w.compressedSize);
        put32(archive, w.size);
        put16(archive, static_cast<uint32_t>(w.name.size()));
        put16(archive, 0);
        put16(archive, 0);
        put16(archive, 0);
        put16(archive, 0);
        put32(archive, 0100644u << 16);  // a regular file, rw-r--r--
        put32(archive, w.offset);
        archive += w.name;
    }
    uint32_t directorySize = static_cast<uint32_t>(archive.size()) - directoryOffset;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<uint32_t>(written.size()));
    put16(archive, static_cast<uint32_t>(written.size()));
    put32(archive, directorySize);
    put32(archive, directoryOffset);
    put16(archive, 0);

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << program << "QOFS" << archive;
    out.close();
    if (!out) {
        std::cerr << "qopack: cannot write " << argv[2] << "\n";
        return 1;
    }
    chmod(argv[2], 0755);
    return 0;
}
