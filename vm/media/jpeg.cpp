// JPEG: jpegEncode turns a Bitmap's pixels into a BinaryData holding a whole
// JPEG file, jpegDecode turns such bytes into a new Bitmap, both in memory
// through libjpeg, one row at a time through a single row buffer. libjpeg
// reports errors by calling its error-exit routine, whose default ends the
// process; every call here installs my_error_exit instead, which prints the
// library's message on standard error and jumps back to the call's recovery
// point. The jump skips C++ frames, so the code between a setjmp and the
// library calls it guards keeps no object with a destructor, and what must
// outlive the jump (the compressor, the output buffer, the row buffer) lives
// in a record owned by the caller of the function that sets the recovery
// point. The encoder writes into an output buffer of its own, so that a
// failed encoding releases it too. The decoder asks the object memory for
// room before it makes the pixel data, so a header that claims a huge image
// fails instead of ending the process. No state survives a call.
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

#include "classes.h"
#include "media.h"

// ---- Error recovery ----

struct ErrorTrap {
    jpeg_error_mgr pub;  // first, so libjpeg's err pointer is the trap's address
    jmp_buf recovery;
};

static void my_error_exit(j_common_ptr cinfo) {
    ErrorTrap *trap = reinterpret_cast<ErrorTrap *>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    longjmp(trap->recovery, 1);
}

static jpeg_error_mgr *trapErrors(ErrorTrap *trap) {
    jpeg_error_mgr *err = lib.jpeg_std_error(&trap->pub);
    err->error_exit = my_error_exit;
    return err;
}

// ---- Encoding ----

// An output buffer that grows by doubling, owned by the encoder's record
// (not by the library), so every path out of an encoding can release it.
struct MemoryDestination {
    jpeg_destination_mgr pub;  // first, so cinfo->dest is the record's address
    unsigned char *buffer;
    size_t capacity;
    size_t byteCount;  // set when the compressor finishes
};

static void raiseOutOfMemory(j_compress_ptr cinfo) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->msg_parm.i[0] = 0;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

static void initDestination(j_compress_ptr cinfo) {
    MemoryDestination *dest = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    dest->capacity = 65536;
    dest->buffer = static_cast<unsigned char *>(malloc(dest->capacity));
    if (!dest->buffer) raiseOutOfMemory(cinfo);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->capacity;
}

static boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    MemoryDestination *dest = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    // The result becomes a BinaryData, whose byte count is an int.
    if (dest->capacity > INT_MAX / 2) raiseOutOfMemory(cinfo);
    size_t grown = 2 * dest->capacity;
    unsigned char *bigger = static_cast<unsigned char *>(realloc(dest->buffer, grown));
    if (!bigger) raiseOutOfMemory(cinfo);
    dest->buffer = bigger;
    dest->pub.next_output_byte = bigger + dest->capacity;
    dest->pub.free_in_buffer = grown - dest->capacity;
    dest->capacity = grown;
    return TRUE;
}

static void termDestination(j_compress_ptr cinfo) {
    MemoryDestination *dest = reinterpret_cast<MemoryDestination *>(cinfo->dest);
    dest->byteCount = dest->capacity - dest->pub.free_in_buffer;
}

struct Encoder {
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    MemoryDestination dest;
    JSAMPLE *row;  // 3 x width bytes: red, green, blue
};

// Compresses the pixels into e's destination; false after the library
// raised an error (its message is on standard error).
static bool compressPixels(Encoder *e, int width, const uint32_t *pixels, int height, int quality) {
    jpeg_compress_struct *cinfo = &e->cinfo;
    cinfo->err = trapErrors(&e->trap);
    if (setjmp(e->trap.recovery)) return false;
    lib.jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof *cinfo);  // as jpeg_create_compress
    e->dest.pub.init_destination = initDestination;
    e->dest.pub.empty_output_buffer = emptyOutputBuffer;
    e->dest.pub.term_destination = termDestination;
    cinfo->dest = &e->dest.pub;
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    lib.jpeg_set_defaults(cinfo);
    lib.jpeg_set_quality(cinfo, quality, TRUE);
    lib.jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        const uint32_t *src = pixels + static_cast<size_t>(cinfo->next_scanline) * width;
        JSAMPLE *out = e->row;
        for (int x = 0; x < width; x++) {  // the alpha byte plays no part
            uint32_t word = src[x];
            *out++ = static_cast<JSAMPLE>((word >> 16) & 0xFF);
            *out++ = static_cast<JSAMPLE>((word >> 8) & 0xFF);
            *out++ = static_cast<JSAMPLE>(word & 0xFF);
        }
        JSAMPROW rows[1] = {e->row};
        lib.jpeg_write_scanlines(cinfo, rows, 1);
    }
    lib.jpeg_finish_compress(cinfo);
    return true;
}

// Compresses width x height pixel words into a malloc'd buffer that the
// caller frees, storing its length through byteCount (0 until it finishes);
// null after a failure it has reported itself.
static unsigned char *encodeJPEG(int width, const uint32_t *pixels, int height, int quality,
                                 size_t *byteCount) {
    const char *failureText = "Could not allocate line buffer for JPEG encoding";
    *byteCount = 0;
    Encoder e;
    memset(&e, 0, sizeof e);
    e.row = static_cast<JSAMPLE *>(malloc(3 * static_cast<size_t>(width) + 1));
    if (!e.row) {
        primFailed(failureText);
        return nullptr;
    }
    bool ok = compressPixels(&e, width, pixels, height, quality);
    lib.jpeg_destroy_compress(&e.cinfo);
    free(e.row);
    if (!ok) {
        free(e.dest.buffer);
        primFailed(failureText);
        return nullptr;
    }
    *byteCount = e.dest.byteCount;
    return e.dest.buffer;
}

Obj primJPEGEncode(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    // The library holds the quality to 1..100 itself.
    int quality = optionArg(nargs, args, 1, 100);
    Obj bitmap = args[0];
    if (!isValidBitmap(bitmap)) return primFailed("Bad bitmap");
    size_t byteCount;
    unsigned char *jpeg =
        encodeJPEG(bitmapWidth(bitmap), bitmapPixels(bitmap), bitmapHeight(bitmap), quality, &byteCount);
    if (!jpeg) return nilObj;
    if (byteCount > static_cast<size_t>(INT_MAX) - 3 || !canAllocate(static_cast<int>((byteCount + 3) / 4))) {
        free(jpeg);
        return outOfMemoryFailure();
    }
    Obj result = newBinaryData(static_cast<int>(byteCount));
    if (result == nilObj) {
        free(jpeg);
        return outOfMemoryFailure();
    }
    memcpy(objBytes(result), jpeg, byteCount);
    free(jpeg);
    return result;
}

// ---- Decoding ----

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorTrap trap;
    Obj bitmap;  // the answer once decoding has finished
};

enum DecodeOutcome { Decoded, LibraryError, Refused };

// A new instance of the class named "Bitmap" with room for width, height and
// pixelData: a class declaring fewer fields gets indexed fields to make up
// the three, so the fields written below always exist. Nil, with "Unknown
// class" reported, when there is no such class.
static Obj newBitmapInstance() {
    Obj name = newString("Bitmap");
    Obj bitmap = newInstance(name, 0);
    if (bitmap != nilObj && objWords(bitmap) < 3) bitmap = newInstance(name, 3 - objWords(bitmap));
    return bitmap;
}

// The pixel word of one decoded pixel. CMYK comes as the library stores it:
// inverted (0 full ink) when the file carries the Adobe marker, as the
// programs that write CMYK JPEGs do, else plain.
static inline uint32_t rgbWord(unsigned r, unsigned g, unsigned b) {
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

static void convertRow(const jpeg_decompress_struct *cinfo, const JSAMPLE *row, uint32_t *out, int width) {
    if (cinfo->out_color_space == JCS_CMYK) {
        bool inverted = cinfo->saw_Adobe_marker;
        for (int x = 0; x < width; x++, row += 4) {
            unsigned c = row[0], m = row[1], y = row[2], k = row[3];
            if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            out[x] = rgbWord(c * k / 255, m * k / 255, y * k / 255);
        }
        return;
    }
    for (int x = 0; x < width; x++, row += 3) out[x] = rgbWord(row[0], row[1], row[2]);
}

static DecodeOutcome decompressBytes(Decoder *d, const uint8_t *bytes, int byteCount) {
    jpeg_decompress_struct *cinfo = &d->cinfo;
    cinfo->err = trapErrors(&d->trap);
    if (setjmp(d->trap.recovery)) return LibraryError;
    lib.jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof *cinfo);  // as jpeg_create_decompress
    lib.jpeg_mem_src(cinfo, bytes, static_cast<unsigned long>(byteCount));
    lib.jpeg_read_header(cinfo, TRUE);
    int width = static_cast<int>(cinfo->image_width), height = static_cast<int>(cinfo->image_height);
    // Every pixel becomes red, green and blue: greyscale and colour images
    // through the library's own conversion (one it lacks raises an error),
    // CMYK by hand.
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
        cinfo->out_color_space = JCS_CMYK;
    else
        cinfo->out_color_space = JCS_RGB;

    int64_t words = static_cast<int64_t>(width) * height;
    if (words > (INT_MAX - 3) / 4 || !canAllocate(static_cast<int>(words))) {
        outOfMemoryFailure();
        return Refused;
    }
    Obj pixelData = newBinaryData(static_cast<int>(4 * words));
    if (pixelData == nilObj) {
        outOfMemoryFailure();
        return Refused;
    }
    Obj bitmap = newBitmapInstance();
    if (bitmap == nilObj) return Refused;
    FIELD(bitmap, Bitmap_width) = int2obj(width);
    FIELD(bitmap, Bitmap_height) = int2obj(height);
    FIELD(bitmap, Bitmap_pixelData) = pixelData;

    lib.jpeg_start_decompress(cinfo);
    if (static_cast<int>(cinfo->output_width) != width) {
        primFailed("Unexpected output width in jpegDecode");
        return Refused;
    }
    // The conversion reads 3 (RGB) or 4 (CMYK) samples per pixel from a row
    // of output_components samples per pixel: they must agree.
    int components = cinfo->out_color_space == JCS_CMYK ? 4 : 3;
    if (cinfo->output_components != components) {
        primFailed("Unexpected output width in jpegDecode");
        return Refused;
    }
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 cinfo->output_width * cinfo->output_components, 1);
    // Nothing is allocated in the object memory from here on, so the pixel
    // words stay where they are.
    uint32_t *pixels = objBody(pixelData);
    while (cinfo->output_scanline < cinfo->output_height) {
        lib.jpeg_read_scanlines(cinfo, row, 1);
        int y = static_cast<int>(cinfo->output_scanline) - 1;
        if (y < 0 || y >= height) continue;
        convertRow(cinfo, row[0], pixels + static_cast<size_t>(y) * width, width);
    }
    lib.jpeg_finish_decompress(cinfo);
    d->bitmap = bitmap;
    return Decoded;
}

Obj primJPEGDecode(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj data = args[0];
    if (!isBinaryData(data)) return primFailed("Argument must be a BinaryData object");
    Decoder d;
    memset(&d, 0, sizeof d);
    DecodeOutcome outcome = decompressBytes(&d, objBytes(data), binaryDataBytes(data));
    lib.jpeg_destroy_decompress(&d.cinfo);
    // Data the library cannot decode answers nil without a failure: the
    // library's message has gone to standard error and the script goes on.
    return outcome == Decoded ? d.bitmap : nilObj;
}
