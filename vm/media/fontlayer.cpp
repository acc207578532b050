// The text service of this host: fonts are found by name through fontconfig
// and opened, measured and rasterised with FreeType. A name is looked up in
// four steps: a font whose full name it is; the regular face of a family of
// that name; for names the font configuration maps onto other families
// (generic names such as "sans-serif", or names of fonts this host lacks that
// the configuration classifies, such as "Helvetica" or "Times"), the font the
// configuration chooses; and a family name of those kinds followed by style
// words ("Helvetica Bold", "Times Italic"), its face closest to the style.
// Any other name finds nothing. A character that a font lacks is drawn from
// another installed face that has it, chosen by the configuration and kept
// with the font; the line metrics stay the font's own. Lines are laid out
// from the faces' unhinted advances and kerning tables (kerning within one
// face), glyphs rendered as 8-bit coverage and composited source over onto
// premultiplied pixel words, clipped to the pixels. Control characters take
// no space and draw nothing.
#include "fontlayer.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "libraries.h"
#include "prims.h"

// Larger sizes are refused: a glyph is rendered whole before it is clipped,
// and at this size one glyph's coverage already takes 16 MB.
constexpr double MaxFontSize = 4096;
constexpr double DefaultFontSize = 12;

// Fallback faces a font may gather, and characters remembered as had by no
// installed font (each such miss would otherwise ask the configuration again
// on every line).
constexpr size_t MaxFaces = 8;
constexpr size_t MaxUncovered = 4096;
static std::unordered_set<uint32_t> uncovered;

// A rendered glyph: 8-bit coverage, rows top first, its top-left pixel
// left of and top above the pen's pixel on the baseline.
struct GlyphImage {
    int left, top, width, rows;
    std::vector<uint8_t> coverage;
};
// Each face keeps the glyphs it rendered, by glyph and quarter-pixel offset,
// up to a budget (then it starts afresh); larger glyphs are not kept.
constexpr size_t GlyphCacheBytes = 1 << 20;
constexpr size_t LargestCachedGlyph = 1 << 16;

// One face of a font at the font's size: its own, or a fallback for
// characters it lacks.
struct SizedFace {
    FT_Face face;
    std::string file;
    int index;
    double scale;  // pixels per font unit; 0 for a face of fixed sizes
    // How far glyphs may reach from the pen, pixels: up, down, left, right.
    double up, down, left, right;
    std::unordered_map<uint64_t, GlyphImage> glyphs;
    size_t glyphBytes;
};

struct LayerFont {
    double size;  // pixels per em
    double ascent, descent;
    std::vector<SizedFace> faces;  // the font's own face first
};

int layerFontsLive = 0;
int layerFontsMade = 0;

static FT_Library freetype = nullptr;
static bool servicesTried = false;
static bool servicesReady = false;

static bool startServices() {
    if (!servicesTried) {
        servicesTried = true;
        servicesReady = lib.FcInit() && lib.FT_Init_FreeType(&freetype) == 0;
    }
    return servicesReady;
}

// ---- Lookup ----

static bool sameName(const FcChar8 *a, const char *b) {
    return a && lib.FcStrCmpIgnoreCase(a, reinterpret_cast<const FcChar8 *>(b)) == 0;
}

// Whether font (a pattern with families) has a family called name.
static bool hasFamily(FcPattern *font, const char *name) {
    FcChar8 *family;
    for (int i = 0; lib.FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; i++) {
        if (sameName(family, name)) return true;
    }
    return false;
}

// The first installed font whose property (FC_FULLNAME or FC_FAMILY) is name,
// as a pattern with its file and index; null when there is none.
static FcPattern *listedFont(const char *property, const char *name) {
    FcPattern *pattern = lib.FcPatternCreate();
    lib.FcPatternAddString(pattern, property, reinterpret_cast<const FcChar8 *>(name));
    FcObjectSet *wanted = lib.FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FULLNAME, FC_FAMILY, nullptr);
    FcFontSet *fonts = lib.FcFontList(nullptr, pattern, wanted);
    lib.FcObjectSetDestroy(wanted);
    lib.FcPatternDestroy(pattern);
    FcPattern *found = nullptr;
    for (int i = 0; fonts && i < fonts->nfont && !found; i++) {
        FcChar8 *value;
        for (int j = 0; lib.FcPatternGetString(fonts->fonts[i], property, j, &value) == FcResultMatch; j++) {
            if (sameName(value, name)) {
                found = lib.FcPatternDuplicate(fonts->fonts[i]);
                break;
            }
        }
    }
    if (fonts) lib.FcFontSetDestroy(fonts);
    return found;
}

// A pattern asking for the family name, and for a weight and slant unless
// they are -1, with the configuration's substitutions and defaults applied.
static FcPattern *substitutedFamily(const char *name, int weight = -1, int slant = -1) {
    FcPattern *pattern = lib.FcPatternCreate();
    lib.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name));
    if (weight >= 0) lib.FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    if (slant >= 0) lib.FcPatternAddInteger(pattern, FC_SLANT, slant);
    lib.FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    lib.FcDefaultSubstitute(pattern);
    return pattern;
}

// The families after the first of a substituted pattern, joined.
static std::string substitutes(FcPattern *pattern) {
    std::string list;
    FcChar8 *family;
    for (int i = 1; lib.FcPatternGetString(pattern, FC_FAMILY, i, &family) == FcResultMatch; i++) {
        list += reinterpret_cast<const char *>(family);
        list += '\n';
    }
    return list;
}

// Whether the font configuration knows name: its substitutions for it differ
// from those it makes for a name that no configuration mentions.
static bool configurationKnows(FcPattern *substituted) {
    static std::string unknown;
    static bool haveUnknown = false;
    if (!haveUnknown) {
        FcPattern *probe = substitutedFamily("\x01 no font has this name \x01");
        unknown = substitutes(probe);
        lib.FcPatternDestroy(probe);
        haveUnknown = true;
    }
    return substitutes(substituted) != unknown;
}

// The best installed match of a substituted pattern, or null.
static FcPattern *bestMatch(FcPattern *substituted) {
    FcResult result;
    FcPattern *match = lib.FcFontMatch(nullptr, substituted, &result);
    if (match && result != FcResultMatch) {
        lib.FcPatternDestroy(match);
        return nullptr;
    }
    return match;
}

// The installed font of the family name (given as it is, or one the
// configuration maps onto installed families) in the weight and slant (-1:
// the family's regular face); null when name is no such family.
static FcPattern *familyFont(const char *name, int weight, int slant) {
    FcPattern *wanted = substitutedFamily(name, weight, slant);
    FcPattern *match = nullptr;
    FcPattern *member = listedFont(FC_FAMILY, name);
    if (member) {
        // The family exists: take the configuration's choice of its faces
        // (the regular one, or the one closest to the style asked for), or
        // any of them if that choice is elsewhere.
        match = bestMatch(wanted);
        if (match && !hasFamily(match, name)) {
            lib.FcPatternDestroy(match);
            match = nullptr;
        }
        if (!match) {
            match = member;
            member = nullptr;
        }
    } else {
        FcPattern *plain = weight < 0 && slant < 0 ? nullptr : substitutedFamily(name);
        if (configurationKnows(plain ? plain : wanted)) match = bestMatch(wanted);
        if (plain) lib.FcPatternDestroy(plain);
    }
    if (member) lib.FcPatternDestroy(member);
    lib.FcPatternDestroy(wanted);
    return match;
}

// Words that may end a display name after its family, and the weight or
// slant each asks for (-1: none).
struct StyleWord {
    const char *word;
    int weight, slant;
};
static const StyleWord styleWords[] = {
    {"Regular", -1, -1}, {"Roman", -1, -1}, {"Plain", -1, -1}, {"Book", -1, -1},
    {"Bold", FC_WEIGHT_BOLD, -1}, {"Semibold", FC_WEIGHT_DEMIBOLD, -1}, {"Medium", FC_WEIGHT_MEDIUM, -1},
    {"Light", FC_WEIGHT_LIGHT, -1}, {"Black", FC_WEIGHT_BLACK, -1},
    {"Italic", -1, FC_SLANT_ITALIC}, {"Oblique", -1, FC_SLANT_OBLIQUE},
};

// A display name made of a family and style words, such as "Helvetica Bold"
// or "Times Bold Italic", for a family that has no font of that full name
// here (one the configuration maps onto another): the family's face closest
// to the style. The longest family name found wins, so "Times New Roman
// Bold" is Times New Roman in bold. Null for any other name.
static FcPattern *styledFamilyFont(const char *name) {
    std::string family = name;
    int weight = -1, slant = -1;
    for (int words = 0; words < 3; words++) {  // "Bold Italic" and the like
        size_t space = family.rfind(' ');
        if (space == std::string::npos || space == 0) return nullptr;
        const char *word = family.c_str() + space + 1;
        const StyleWord *style = nullptr;
        for (const StyleWord &candidate : styleWords) {
            if (sameName(reinterpret_cast<const FcChar8 *>(candidate.word), word)) style = &candidate;
        }
        if (!style) return nullptr;
        if (style->weight >= 0 && weight < 0) weight = style->weight;
        if (style->slant >= 0 && slant < 0) slant = style->slant;
        family.resize(space);
        while (!family.empty() && family.back() == ' ') family.pop_back();
        if (family.empty()) return nullptr;
        FcPattern *font = familyFont(family.c_str(), weight, slant);
        if (font) return font;
    }
    return nullptr;
}

// The installed font that the name stands for, or null.
static FcPattern *fontPatternFor(const char *name) {
    FcPattern *font = listedFont(FC_FULLNAME, name);
    if (!font) font = familyFont(name, -1, -1);
    if (!font) font = styledFamilyFont(name);
    return font;
}

// ---- Fonts ----

static FT_Face openFace(FcPattern *pattern, std::string *file, int *index) {
    FcChar8 *path;
    if (lib.FcPatternGetString(pattern, FC_FILE, 0, &path) != FcResultMatch) return nullptr;
    *index = 0;
    lib.FcPatternGetInteger(pattern, FC_INDEX, 0, index);
    *file = reinterpret_cast<const char *>(path);
    FT_Face face;
    if (lib.FT_New_Face(freetype, file->c_str(), *index, &face) != 0) return nullptr;
    return face;
}

// Sets a face to the size: scalable faces exactly, others at their nearest
// fixed size; answers false when the face cannot take it.
static bool sizeFace(SizedFace *sized, double size) {
    FT_Face face = sized->face;
    if (FT_IS_SCALABLE(face)) {
        if (lib.FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0) return false;
        sized->scale = size / face->units_per_EM;
        sized->up = face->bbox.yMax * sized->scale;
        sized->down = -face->bbox.yMin * sized->scale;
        sized->left = -face->bbox.xMin * sized->scale;
        sized->right = face->bbox.xMax * sized->scale;
    } else {
        if (face->num_fixed_sizes < 1) return false;
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; i++) {
            double d = std::fabs(face->available_sizes[i].y_ppem / 64.0 - size);
            if (d < std::fabs(face->available_sizes[best].y_ppem / 64.0 - size)) best = i;
        }
        if (lib.FT_Select_Size(face, best) != 0) return false;
        sized->scale = 0;
        double em = face->size->metrics.y_ppem;
        sized->up = std::fmax(face->size->metrics.ascender / 64.0, em);
        sized->down = std::fmax(-face->size->metrics.descender / 64.0, em);
        sized->left = em;
        sized->right = 2 * em;
    }
    return true;
}

LayerFont *fontWithDisplayName(const char *name, double size) {
    if (!(size >= 0 && size <= MaxFontSize) || !*name || !startServices()) return nullptr;
    FcPattern *pattern = fontPatternFor(name);
    if (!pattern) return nullptr;
    SizedFace own{};
    own.face = openFace(pattern, &own.file, &own.index);
    lib.FcPatternDestroy(pattern);
    if (!own.face) return nullptr;
    if (size == 0) size = DefaultFontSize;
    if (!sizeFace(&own, size)) {
        lib.FT_Done_Face(own.face);
        return nullptr;
    }
    LayerFont *font = new LayerFont{size, 0, 0, {}};
    FT_Face face = own.face;
    if (FT_IS_SCALABLE(face)) {
        double ascender = face->ascender ? face->ascender : face->bbox.yMax;
        double descender = face->descender ? face->descender : face->bbox.yMin;
        font->ascent = ascender * own.scale;
        font->descent = -descender * own.scale;
    } else {
        font->ascent = face->size->metrics.ascender / 64.0;
        font->descent = -face->size->metrics.descender / 64.0;
    }
    font->ascent = std::fmax(font->ascent, 0.0);
    font->descent = std::fmax(font->descent, 0.0);
    font->faces.push_back(own);
    layerFontsLive++;
    layerFontsMade++;
    return font;
}

void releaseFont(LayerFont *font) {
    if (!font) return;
    for (SizedFace &face : font->faces) lib.FT_Done_Face(face.face);
    delete font;
    layerFontsLive--;
}

double fontAscentOf(const LayerFont *font) { return font->ascent; }
double fontDescentOf(const LayerFont *font) { return font->descent; }

// A scalable installed face, not yet among the font's, that has the
// character, chosen by the configuration with the font's family as the
// preference; added to the font's faces. False when there is none.
static bool addFallbackFace(LayerFont *font, uint32_t c) {
    FcPattern *wanted = lib.FcPatternCreate();
    const char *family = font->faces[0].face->family_name;
    if (family) lib.FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    FcCharSet *chars = lib.FcCharSetCreate();
    lib.FcCharSetAddChar(chars, c);
    lib.FcPatternAddCharSet(wanted, FC_CHARSET, chars);
    lib.FcCharSetDestroy(chars);
    lib.FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    lib.FcDefaultSubstitute(wanted);
    FcPattern *match = bestMatch(wanted);
    lib.FcPatternDestroy(wanted);
    if (!match) return false;
    FcCharSet *has;
    bool covers = lib.FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && lib.FcCharSetHasChar(has, c);
    SizedFace added{};
    if (covers) {
        FcChar8 *path;
        int index = 0;
        lib.FcPatternGetInteger(match, FC_INDEX, 0, &index);
        if (lib.FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
            for (const SizedFace &face : font->faces) {
                if (face.index == index && face.file == reinterpret_cast<const char *>(path)) covers = false;
            }
        }
        if (covers) added.face = openFace(match, &added.file, &added.index);
    }
    lib.FcPatternDestroy(match);
    if (!added.face) return false;
    if (!FT_IS_SCALABLE(added.face) || !sizeFace(&added, font->size) || !lib.FT_Get_Char_Index(added.face, c)) {
        lib.FT_Done_Face(added.face);
        return false;
    }
    font->faces.push_back(added);
    return true;
}

// The face of the font that draws the character and the glyph's index
// there; the font's own face and glyph 0 (the missing-glyph shape) when no
// installed font has it.
static size_t faceFor(LayerFont *font, uint32_t c, FT_UInt *index) {
    for (size_t i = 0; i < font->faces.size(); i++) {
        *index = lib.FT_Get_Char_Index(font->faces[i].face, c);
        if (*index) return i;
    }
    if (font->faces.size() < MaxFaces && !uncovered.count(c)) {
        if (addFallbackFace(font, c)) {
            *index = lib.FT_Get_Char_Index(font->faces.back().face, c);
            return font->faces.size() - 1;
        }
        if (uncovered.size() < MaxUncovered) uncovered.insert(c);
    }
    *index = 0;
    return 0;
}

// ---- Layout ----

struct PlacedGlyph {
    size_t face;
    FT_UInt index;
    double x;  // pen position from the line's origin, pixels
};

// Lays out a valid UTF-8 text as one line: the glyphs, their faces and pen
// positions; answers the line's advance width.
static double layoutLine(LayerFont *font, const char *text, std::vector<PlacedGlyph> *glyphs) {
    double pen = 0;
    size_t previousFace = 0;
    FT_UInt previous = 0;
    int pos = 0;
    for (int c = utf8_next(text, &pos); c; c = utf8_next(text, &pos)) {
        if (c < 0x20 || c == 0x7F) continue;
        FT_UInt index;
        size_t f = faceFor(font, static_cast<uint32_t>(c), &index);
        const SizedFace &sized = font->faces[f];
        FT_Face face = sized.face;
        bool scalable = sized.scale > 0;
        if (scalable && FT_HAS_KERNING(face) && previous && index && previousFace == f) {
            FT_Vector delta;
            if (lib.FT_Get_Kerning(face, previous, index, FT_KERNING_UNSCALED, &delta) == 0)
                pen += delta.x * sized.scale;
        }
        if (glyphs) glyphs->push_back({f, index, pen});
        FT_Fixed advance = 0;
        lib.FT_Get_Advance(face, index, scalable ? FT_LOAD_NO_SCALE : FT_LOAD_DEFAULT, &advance);
        pen += scalable ? advance * sized.scale : advance / 65536.0;
        previous = index;
        previousFace = f;
    }
    return pen;
}

double typographicWidth(LayerFont *font, const char *text) { return layoutLine(font, text, nullptr); }

// ---- Drawing ----

static inline uint32_t div255(uint32_t v) {
    v += 128;
    return (v + (v >> 8)) >> 8;
}

// The glyph of a face rendered with its origin a number of quarter pixels
// right of a pixel's left edge: from the face's cache, or rendered now (into
// the cache, or into *scratch when it is too large to keep); null when the
// face cannot render it.
static const GlyphImage *glyphImage(SizedFace &sized, FT_UInt index, int quarters, GlyphImage *scratch) {
    uint64_t key = static_cast<uint64_t>(index) << 2 | static_cast<uint64_t>(quarters);
    auto found = sized.glyphs.find(key);
    if (found != sized.glyphs.end()) return &found->second;
    FT_Face face = sized.face;
    if (lib.FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT) != 0) return nullptr;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) lib.FT_Outline_Translate(&slot->outline, quarters * 16, 0);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && lib.FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return nullptr;
    const FT_Bitmap &bitmap = slot->bitmap;
    bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    if (!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return nullptr;
    if (bitmap.pitch < 0 || (!bitmap.buffer && bitmap.width && bitmap.rows)) return nullptr;
    GlyphImage image{slot->bitmap_left, slot->bitmap_top, static_cast<int>(bitmap.width),
                     static_cast<int>(bitmap.rows), {}};
    image.coverage.resize(static_cast<size_t>(image.width) * image.rows);
    int grays = bitmap.num_grays > 1 ? bitmap.num_grays : 256;
    for (int y = 0; y < image.rows; y++) {
        const uint8_t *row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        uint8_t *out = image.coverage.data() + static_cast<size_t>(y) * image.width;
        for (int x = 0; x < image.width; x++) {
            if (mono) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            else out[x] = grays == 256 ? row[x] : static_cast<uint8_t>(row[x] * 255 / (grays - 1));
        }
    }
    size_t bytes = image.coverage.size() + sizeof(GlyphImage) + 32;
    if (bytes > LargestCachedGlyph) {
        *scratch = std::move(image);
        return scratch;
    }
    if (sized.glyphBytes + bytes > GlyphCacheBytes) {
        sized.glyphs.clear();
        sized.glyphBytes = 0;
    }
    sized.glyphBytes += bytes;
    return &(sized.glyphs[key] = std::move(image));
}

// Composites one glyph's coverage onto the pixels, source over, its top-left
// pixel at (left, top).
static void compositeGlyph(const GlyphImage &glyph, int64_t left, int64_t top, uint32_t *pixels, int width,
                           int height, const int color[4]) {
    int64_t x0 = left < 0 ? -left : 0, y0 = top < 0 ? -top : 0;
    int64_t x1 = glyph.width, y1 = glyph.rows;
    if (left + x1 > width) x1 = width - left;
    if (top + y1 > height) y1 = height - top;
    for (int64_t gy = y0; gy < y1; gy++) {
        const uint8_t *row = glyph.coverage.data() + gy * glyph.width;
        uint32_t *out = pixels + (top + gy) * width + left;
        for (int64_t gx = x0; gx < x1; gx++) {
            uint32_t coverage = row[gx];
            if (!coverage) continue;
            uint32_t sa = div255(color[3] * coverage);
            if (!sa) continue;
            uint32_t keep = 255 - sa;
            uint32_t d = out[gx];
            uint32_t a = sa + div255((d >> 24) * keep);
            uint32_t r = div255(color[0] * sa) + div255(((d >> 16) & 0xFF) * keep);
            uint32_t g = div255(color[1] * sa) + div255(((d >> 8) & 0xFF) * keep);
            uint32_t b = div255(color[2] * sa) + div255((d & 0xFF) * keep);
            out[gx] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
}

bool drawLine(LayerFont *font, const char *text, uint32_t *pixels, int width, int height, int64_t x,
              int64_t baseline, int r, int g, int b, int a) {
    if (width < 1 || height < 1) return false;
    const int color[4] = {r, g, b, a};
    if (a == 0) return true;
    // Lines wholly above or below the pixels draw nothing.
    double reach = 2 * font->size + font->ascent + font->descent;
    if (baseline - reach > height || baseline + reach < 0) return true;
    std::vector<PlacedGlyph> glyphs;
    layoutLine(font, text, &glyphs);
    GlyphImage scratch;
    for (const PlacedGlyph &glyph : glyphs) {
        SizedFace &sized = font->faces[glyph.face];
        double penX = static_cast<double>(x) + glyph.x;
        // A face's bounding box bounds its glyphs: those wholly outside the
        // pixels are not rendered.
        if (penX - sized.left - 2 > width || penX + sized.right + 2 < 0) continue;
        if (baseline - sized.up - 2 > height || baseline + sized.down + 2 < 0) continue;
        double whole = std::floor(penX);
        int quarters = static_cast<int>(std::lround((penX - whole) * 4));
        if (quarters == 4) {
            whole += 1;
            quarters = 0;
        }
        const GlyphImage *image = glyphImage(sized, glyph.index, quarters, &scratch);
        if (!image) continue;
        compositeGlyph(*image, static_cast<int64_t>(whole) + image->left, baseline - image->top, pixels, width,
                       height, color);
    }
    return true;
}

// ---- The installed fonts ----

std::vector<std::string> installedFontNames() {
    std::vector<std::string> names;
    if (!startServices()) return names;
    FcPattern *all = lib.FcPatternCreate();
    FcObjectSet *wanted = lib.FcObjectSetBuild(FC_FULLNAME, FC_FAMILY, FC_STYLE, nullptr);
    FcFontSet *fonts = lib.FcFontList(nullptr, all, wanted);
    lib.FcObjectSetDestroy(wanted);
    lib.FcPatternDestroy(all);
    for (int i = 0; fonts && i < fonts->nfont; i++) {
        FcChar8 *full, *family, *style;
        FcPattern *font = fonts->fonts[i];
        if (lib.FcPatternGetString(font, FC_FULLNAME, 0, &full) == FcResultMatch) {
            names.emplace_back(reinterpret_cast<const char *>(full));
        } else if (lib.FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch) {
            std::string name = reinterpret_cast<const char *>(family);
            if (lib.FcPatternGetString(font, FC_STYLE, 0, &style) == FcResultMatch) {
                name += ' ';
                name += reinterpret_cast<const char *>(style);
            }
            names.push_back(name);
        }
    }
    if (fonts) lib.FcFontSetDestroy(fonts);
    return names;
}
