// JPEG decoding where a script cannot reach: images whose colour spaces our
// encoder never writes (greyscale, CMYK with the Adobe marker, progressive
// scans), made here with libjpeg itself, and a sweep that decodes thousands
// of mutated JPEG streams (bytes changed, cut short, markers dropped in),
// checking that each answer is nil or a well-formed opaque bitmap and that
// the process survives. Each part runs in a child process of its own, so the
// Bitmap class it defines stays out of the other tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "gc.h"
#include "isolated.h"
#include "media.h"

Obj primDefineClass(int nargs, Obj args[]);

namespace {

// Defines the library's Bitmap class in the session, as a script would.
void defineBitmapClass() {
    Obj args[] = {newString("Bitmap"), newString("width"), newString("height"), newString("pixelData"),
                  newString("name")};
    primDefineClass(5, args);
}

// A JPEG stream made by libjpeg from rows of `components` samples per pixel.
std::vector<uint8_t> makeJPEG(int width, int height, int components, J_COLOR_SPACE space, bool progressive,
                              uint8_t (*sample)(int x, int y, int c)) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; x++)
            for (int c = 0; c < components; c++) row[x * components + c] = sample(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    free(buffer);
    return bytes;
}

Obj binaryOf(const std::vector<uint8_t> &bytes) {
    Obj d = newBinaryData(static_cast<int>(bytes.size()));
    if (!bytes.empty()) memcpy(objBytes(d), bytes.data(), bytes.size());
    return d;
}

Obj decode(const std::vector<uint8_t> &bytes) {
    Obj args[] = {binaryOf(bytes)};
    return primJPEGDecode(1, args);
}

// Problems of a decoder's answer: nil is fine; anything else must be a valid
// bitmap of opaque pixels.
std::string checkAnswer(Obj b) {
    if (b == nilObj) return "";
    if (!isValidBitmap(b)) return "the answer is not a valid bitmap";
    int n = bitmapWidth(b) * bitmapHeight(b);
    const uint32_t *p = bitmapPixels(b);
    for (int i = 0; i < n; i++)
        if ((p[i] >> 24) != 0xFF) return "pixel " + std::to_string(i) + " is not opaque";
    return "";
}

// The problem, if any, of a pixel that should be (r, g, b) within tolerance.
std::string expectPixel(Obj b, int x, int y, int r, int g, int bl, int tolerance) {
    uint32_t w = bitmapPixels(b)[y * bitmapWidth(b) + x];
    int got[] = {static_cast<int>((w >> 16) & 0xFF), static_cast<int>((w >> 8) & 0xFF),
                 static_cast<int>(w & 0xFF)};
    int want[] = {r, g, bl};
    for (int i = 0; i < 3; i++)
        if (abs(got[i] - want[i]) > tolerance || (w >> 24) != 0xFF) {
            char text[160];
            snprintf(text, sizeof text, "pixel (%d, %d) is 0x%08X, not near %d %d %d", x, y, w, r, g, bl);
            return text;
        }
    return "";
}

uint8_t greySample(int x, int, int) { return x < 8 ? 40 : 200; }
// Stored the Adobe way (255 is no ink): left half magenta, right half black.
uint8_t cmykSample(int x, int, int c) {
    static const uint8_t magenta[] = {255, 0, 255, 255}, black[] = {255, 255, 255, 0};
    return x < 8 ? magenta[c] : black[c];
}
uint8_t rgbSample(int x, int y, int c) { return static_cast<uint8_t>(c == 0 ? x * 9 : c == 1 ? y * 9 : 128); }

void silenceStandardError() {
    FILE *null = freopen("/dev/null", "w", stderr);
    (void)null;
}

TEST(JpegDecode, GreyscaleCMYKAndProgressiveImagesBecomeOpaqueRGB) {
    runIsolated([] {
        auto note = [](const std::string &p) {
            if (!p.empty()) ADD_FAILURE() << p;
        };
        stopFlag = 0;
        errorFlag = 0;
        defineBitmapClass();
        Obj grey = decode(makeJPEG(16, 8, 1, JCS_GRAYSCALE, false, greySample));
        if (!isValidBitmap(grey) || bitmapWidth(grey) != 16 || bitmapHeight(grey) != 8) {
            ADD_FAILURE() << "greyscale image not decoded at its size";
        } else {
            note(expectPixel(grey, 2, 4, 40, 40, 40, 3));
            note(expectPixel(grey, 13, 4, 200, 200, 200, 3));
        }
        Obj cmyk = decode(makeJPEG(16, 8, 4, JCS_CMYK, false, cmykSample));
        if (!isValidBitmap(cmyk) || bitmapWidth(cmyk) != 16 || bitmapHeight(cmyk) != 8) {
            ADD_FAILURE() << "CMYK image not decoded at its size";
        } else {
            note(expectPixel(cmyk, 2, 4, 255, 0, 255, 6));
            note(expectPixel(cmyk, 13, 4, 0, 0, 0, 6));
        }
        Obj progressive = decode(makeJPEG(24, 20, 3, JCS_RGB, true, rgbSample));
        if (!isValidBitmap(progressive) || bitmapWidth(progressive) != 24 || bitmapHeight(progressive) != 20) {
            ADD_FAILURE() << "progressive image not decoded at its size";
        } else {
            note(expectPixel(progressive, 10, 15, 90, 135, 128, 8));
            note(checkAnswer(progressive));
        }
        EXPECT_FALSE(errorFlag) << "a decoding reported a failure";
    });
}

// A small deterministic generator, so a failing mutation can be replayed.
uint32_t nextRandom(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

TEST(JpegDecode, MutatedStreamsNeverCrash) {
    runIsolated([] {
        int problems = 0;
        silenceStandardError();
        defineBitmapClass();
        std::vector<std::vector<uint8_t>> seeds = {
            makeJPEG(24, 16, 3, JCS_RGB, false, rgbSample),
            makeJPEG(24, 16, 3, JCS_RGB, true, rgbSample),
            makeJPEG(16, 8, 1, JCS_GRAYSCALE, false, greySample),
            makeJPEG(16, 8, 4, JCS_CMYK, false, cmykSample),
        };
        uint32_t state = 12345;
        int decoded = 0;
        for (int round = 0; round < 4000 && problems < 10; round++) {
            std::vector<uint8_t> bytes = seeds[round % seeds.size()];
            uint32_t kind = nextRandom(&state) % 4;
            if (kind == 0) {  // a few bytes changed anywhere, headers included
                int n = 1 + nextRandom(&state) % 4;
                for (int i = 0; i < n; i++) bytes[nextRandom(&state) % bytes.size()] = nextRandom(&state) & 0xFF;
            } else if (kind == 1) {  // cut short
                bytes.resize(nextRandom(&state) % bytes.size());
            } else if (kind == 2) {  // a marker dropped in
                size_t at = nextRandom(&state) % bytes.size();
                uint8_t marker[] = {0xFF, static_cast<uint8_t>(0xC0 + nextRandom(&state) % 64)};
                bytes.insert(bytes.begin() + static_cast<long>(at), marker, marker + 2);
            } else {  // one header byte changed, where sizes and tables live
                bytes[nextRandom(&state) % std::min<size_t>(bytes.size(), 700)] ^= 1u << (nextRandom(&state) % 8);
            }
            stopFlag = 0;
            errorFlag = 0;
            Obj answer = decode(bytes);
            std::string p = checkAnswer(answer);
            if (!p.empty()) {
                problems++;
                ADD_FAILURE() << "round " << round << ": " << p;
            }
            if (answer != nilObj) decoded++;
            if (round % 50 == 49) collectGarbage(0);  // nothing of a round outlives it
        }
        stopFlag = 0;
        errorFlag = 0;
        // The sweep must exercise both outcomes.
        EXPECT_GT(decoded, 0) << "no mutated stream decoded";
        EXPECT_LT(decoded, 4000) << "every mutated stream decoded";
    });
}

}  // namespace
