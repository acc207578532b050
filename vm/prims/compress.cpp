// Raw Deflate compression and decompression, CRC-32 and Adler-32 checksums
// and the SHA-256 digest of the bytes of a String or BinaryData. Compression
// and checksums are zlib's (raw streams, window bits -15, no header or
// trailer: the library adds zlib framing itself where it needs it); the digest
// is libcrypto's one-shot SHA-256. Inputs are read in place. Deflate works in
// one call into a buffer of deflateBound's size; inflate grows its output in
// chunks, asking the object memory before every allocation so that a stream
// that expands beyond the heap fails softly instead of ending the process.
#include "prims.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

static Obj zlibFailure(int code) {
    char message[100];
    snprintf(message, sizeof message, "Zlib error %d", code);
    return primFailed(message);
}


static int clampInt(int n, int lo, int hi) { return n < lo ? lo : (n > hi ? hi : n); }

Obj primZlibDeflate(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    uint8_t *input;
    int count;
    if (!stringOrBinaryBytes(args[0], &input, &count)) return primFailed("Argument must be a String or BinaryData");
    int level = (nargs > 1 && isInt(args[1])) ? obj2intRaw(args[1]) : -1;
    int strategy = (nargs > 2 && isInt(args[2])) ? obj2intRaw(args[2]) : 0;
    level = clampInt(level, -1, 9);
    strategy = clampInt(strategy, 0, 4);

    z_stream stream = {};
    int status = deflateInit2_(&stream, level, Z_DEFLATED, -15, 8, strategy, ZLIB_VERSION,
                               static_cast<int>(sizeof(z_stream)));
    if (status < 0) return zlibFailure(status);
    uLong bound = deflateBound(&stream, static_cast<uLong>(count));
    if (bound > 0x7FFFFFF0u || !canAllocate(static_cast<int>(bound / 4))) {
        deflateEnd(&stream);
        return outOfMemoryFailure();
    }
    Obj buffer = newBinaryData(static_cast<int>(bound));
    if (buffer == nilObj) {
        deflateEnd(&stream);
        return outOfMemoryFailure();
    }
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = objBytes(buffer);
    stream.avail_out = static_cast<uInt>(bound);
    status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status < 0) return zlibFailure(status);

    int produced = static_cast<int>(bound - stream.avail_out);
    if (!canAllocate(produced / 4)) return outOfMemoryFailure();
    Obj result = newBinaryData(produced);
    if (result == nilObj) return outOfMemoryFailure();
    memcpy(objBytes(result), objBytes(buffer), static_cast<size_t>(produced));
    return result;
}

Obj primZlibInflate(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj input = args[0];
    if (!isBinaryData(input)) return notBinaryDataFailure();
    bool stringFlag = nargs > 1 && args[1] == trueObj;
    int count = binaryDataBytes(input);

    z_stream stream = {};
    int status = inflateInit2_(&stream, -15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
    if (status < 0) return zlibFailure(status);
    stream.next_in = objBytes(input);
    stream.avail_in = static_cast<uInt>(count);

    // No collection runs inside a primitive, so the chunks stay where they are
    // while this list holds their addresses.
    int chunkWords = count / 2 > 10000 ? count / 2 : 10000;
    int chunkBytes = 4 * chunkWords;
    std::vector<Obj> chunks;
    long long total = 0;
    int lastBytes = 0;
    for (;;) {
        if (!canAllocate(chunkWords)) {
            inflateEnd(&stream);
            return outOfMemoryFailure();
        }
        Obj chunk = newBinaryData(chunkBytes);
        if (chunk == nilObj) {
            inflateEnd(&stream);
            return outOfMemoryFailure();
        }
        chunks.push_back(chunk);
        stream.next_out = objBytes(chunk);
        stream.avail_out = static_cast<uInt>(chunkBytes);
        status = inflate(&stream, Z_NO_FLUSH);
        lastBytes = chunkBytes - static_cast<int>(stream.avail_out);
        // A stream cut short exactly at a chunk's end reports no progress on
        // the next call: it decodes to what it holds, like any cut stream.
        if (status == Z_BUF_ERROR && total > 0 && lastBytes == 0) break;
        if (status < 0) {
            inflateEnd(&stream);
            return zlibFailure(status);
        }
        total += lastBytes;
        if (status == Z_STREAM_END || stream.avail_out > 0) break;
    }
    inflateEnd(&stream);

    if (total > 0x7FFFFFF0LL || !canAllocate(static_cast<int>(total / 4))) return outOfMemoryFailure();
    Obj result = stringFlag ? allocateString(static_cast<int>(total)) : newBinaryData(static_cast<int>(total));
    if (result == nilObj) return outOfMemoryFailure();
    uint8_t *out = objBytes(result);
    long long left = total;
    for (Obj chunk : chunks) {
        int n = left < chunkBytes ? static_cast<int>(left) : chunkBytes;
        if (n <= 0) break;
        memcpy(out, objBytes(chunk), static_cast<size_t>(n));
        out += n;
        left -= n;
    }
    return result;
}

Obj primZlibCRC(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    uint8_t *input;
    int count;
    if (!stringOrBinaryBytes(args[0], &input, &count)) return notStringOrBinaryFailure();
    bool adler = nargs > 1 && args[1] == trueObj;
    uLong check = adler ? adler32(0L, Z_NULL, 0) : crc32(0L, Z_NULL, 0);
    if (nargs > 2 && (isInt(args[2]) || isLargeInt(args[2]))) check = uint32Value(args[2]);
    check = adler ? adler32(check, input, static_cast<uInt>(count)) : crc32(check, input, static_cast<uInt>(count));
    return uint32Obj(static_cast<uint32_t>(check));
}

Obj primSHA256(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    uint8_t *input;
    int count;
    if (!stringOrBinaryBytes(args[0], &input, &count)) return notStringOrBinaryFailure();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(input, static_cast<size_t>(count), digest);
    static const char hexDigits[] = "0123456789abcdef";
    char text[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; i++) {
        text[2 * i] = hexDigits[digest[i] >> 4];
        text[2 * i + 1] = hexDigits[digest[i] & 15];
    }
    text[2 * SHA256_DIGEST_LENGTH] = 0;
    return newString(text);
}
