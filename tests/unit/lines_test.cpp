// Square-brush lines whose brush is wider than the bitmap: they are filled
// row by row rather than stamp by stamp, and must give the very pixels of
// the stamps. The reference is the same line on a bitmap large enough for
// the stamp walk, moved so that the small bitmap is a window inside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "libraries.h"
#include "media.h"

namespace {

Obj bitmapOf(int w, int h) {
    Obj pixels = newBinaryData(4 * w * h);
    Obj bitmap = newArray(3);
    FIELD(bitmap, Bitmap_width) = int2obj(w);
    FIELD(bitmap, Bitmap_height) = int2obj(h);
    FIELD(bitmap, Bitmap_pixelData) = pixels;
    return bitmap;
}

void drawLine(Obj bitmap, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t width) {
    Obj red = newArray(4);
    FIELD(red, 1) = int2obj(255);
    FIELD(red, 2) = int2obj(0);
    FIELD(red, 3) = int2obj(0);
    FIELD(red, 4) = int2obj(255);
    Obj args[7] = {bitmap,
                   int2obj(static_cast<int>(x1)),
                   int2obj(static_cast<int>(y1)),
                   int2obj(static_cast<int>(x2)),
                   int2obj(static_cast<int>(y2)),
                   red,
                   int2obj(static_cast<int>(width))};
    primDrawLineOnBitmap(7, args);
}

}  // namespace

TEST(Lines, BrushWiderThanTheBitmapGivesTheStampsPixels) {
    ASSERT_TRUE(loadMediaLibraries());
    // Lines of every direction around and across a 12 x 9 bitmap, with
    // brushes wider than it (12 + 9); the reference bitmap is 200 x 200.
    const int w = 12, h = 9, offset = 80;
    uint32_t state = 99;
    auto next = [&](int range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
    };
    int partial = 0;
    for (int n = 0; n < 300; n++) {
        int x1 = next(90) - 40, y1 = next(90) - 40, x2 = next(90) - 40, y2 = next(90) - 40;
        int width = w + h + 1 + next(20);
        Obj small = bitmapOf(w, h);
        drawLine(small, x1, y1, x2, y2, width);
        Obj big = bitmapOf(200, 200);
        drawLine(big, x1 + offset, y1 + offset, x2 + offset, y2 + offset, width);
        int painted = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint32_t pixel = bitmapPixels(small)[y * w + x];
                painted += pixel != 0;
                EXPECT_EQ(pixel, bitmapPixels(big)[(y + offset) * 200 + x + offset])
                    << "line " << x1 << "," << y1 << " to " << x2 << "," << y2 << " width " << width << " at "
                    << x << "," << y;
            }
        partial += painted > 0 && painted < w * h;
    }
    EXPECT_GT(partial, 50);  // the cases test the edges of the spans, not only empty and full bitmaps
}

// A brush of the largest width on a line across the bitmap paints it all at
// once; one whose every stamp lies above the bitmap paints nothing.
TEST(Lines, BrushOfTheLargestWidthFinishesAtOnce) {
    ASSERT_TRUE(loadMediaLibraries());
    Obj across = bitmapOf(5, 4);
    drawLine(across, 0, 0, 4, 3, MaxSmallInt);
    for (int i = 0; i < 20; i++) EXPECT_EQ(bitmapPixels(across)[i], 0xFFFF0000u);
    Obj above = bitmapOf(5, 4);
    drawLine(above, MinSmallInt, MinSmallInt, MaxSmallInt, MinSmallInt + 7, 1 << 29);
    for (int i = 0; i < 20; i++) EXPECT_EQ(bitmapPixels(above)[i], 0u);
}
