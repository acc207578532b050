// The text service under the font primitives: fonts found by display name,
// the list of installed fonts, line metrics, and one line of UTF-8 text drawn
// into 32-bit pixel words in place. Built on fontconfig (lookup and the font
// list) and FreeType (metrics and rasterising); text.cpp is its only user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A font at one size, owned by whoever asked for it until releaseFont.
struct LayerFont;

// The font whose display name (full name, or family name for its regular
// face, or a name the font configuration maps to a family) is name, at size
// pixels; none when nothing fits the name or the size is negative or larger
// than the rasteriser allows. Size 0 stands for the default size, 12.
LayerFont *fontWithDisplayName(const char *name, double size);
void releaseFont(LayerFont *font);

// Fonts made and not yet released, and fonts made since the start; the font
// cache's tests read them.
extern int layerFontsLive;
extern int layerFontsMade;

// Distances above and below the baseline, in pixels, both positive.
double fontAscentOf(const LayerFont *font);
double fontDescentOf(const LayerFont *font);

// The advance width in pixels of a valid UTF-8 text laid out as one line.
double typographicWidth(LayerFont *font, const char *text);

// Draws a valid UTF-8 text as one line into width x height pixel words
// (0xAARRGGBB, taken as premultiplied, top row first), its origin at x and
// its baseline on row baseline, compositing the glyphs source over in the
// colour (r, g, b, a), each 0..255 and not premultiplied. Whatever falls
// outside the pixels is clipped. False, with nothing drawn, when the pixels
// cannot be drawn on (a width or height below 1).
bool drawLine(LayerFont *font, const char *text, uint32_t *pixels, int width, int height, int64_t x,
              int64_t baseline, int r, int g, int b, int a);

// The full names of the installed fonts, in the font configuration's order.
std::vector<std::string> installedFontNames();
