#include "simPattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pvsim {

bool formatFromSymbol(const std::string &symbol, tPvImageFormat *format)
{
    static const struct {
        const char *symbol;
        tPvImageFormat format;
    } table[] = {{"Mono8", ePvFmtMono8},   {"Mono16", ePvFmtMono16}, {"Bayer8", ePvFmtBayer8},
                 {"Bayer16", ePvFmtBayer16}, {"Rgb24", ePvFmtRgb24}, {"Rgb48", ePvFmtRgb48},
                 {"Bgr24", ePvFmtBgr24}};
    for (const auto &e : table)
        if (symbol == e.symbol) {
            *format = e.format;
            return true;
        }
    return false;
}

unsigned bytesPerPixel(tPvImageFormat format)
{
    switch (format) {
    case ePvFmtMono8:
    case ePvFmtBayer8: return 1;
    case ePvFmtMono16:
    case ePvFmtBayer16: return 2;
    case ePvFmtRgb24:
    case ePvFmtBgr24: return 3;
    case ePvFmtRgb48: return 6;
    default: return 0;
    }
}

uint32_t bitDepthFor(tPvImageFormat format, uint32_t sensorBits)
{
    switch (format) {
    case ePvFmtMono16:
    case ePvFmtBayer16:
    case ePvFmtRgb48: return sensorBits;
    default: return 8;
    }
}

uint64_t imageBytes(const ImageShape &shape)
{
    return uint64_t(shape.width) * shape.height * bytesPerPixel(shape.format);
}

// How one pixel is laid out in the buffer.
struct PixelLayout {
    unsigned channels = 1; // elements per pixel
    bool wide = false;     // 16-bit elements
    bool mosaic = false;
    bool mono = false;
    bool bgr = false;
    uint32_t mask = 0xff;
    unsigned site[2][2] = {{0, 1}, {1, 2}}; // colour at [y & 1][x & 1] on a mosaic
};

namespace {

PixelLayout layoutFor(const ImageShape &shape)
{
    PixelLayout l;
    tPvImageFormat f = shape.format;
    l.wide = f == ePvFmtMono16 || f == ePvFmtBayer16 || f == ePvFmtRgb48;
    l.channels = (f == ePvFmtRgb24 || f == ePvFmtRgb48 || f == ePvFmtBgr24) ? 3 : 1;
    l.mosaic = f == ePvFmtBayer8 || f == ePvFmtBayer16;
    l.mono = f == ePvFmtMono8 || f == ePvFmtMono16;
    l.bgr = f == ePvFmtBgr24;
    // Elements hold 8 or 16 bits: a deeper sensor, as a faulty camera may report, must
    // not size the ramp's run (2^bits entries).
    uint32_t bits = std::min<uint32_t>(bitDepthFor(f, shape.sensorBits), l.wide ? 16 : 8);
    l.mask = (1u << bits) - 1;
    // Red and blue sites of the 2x2 cell at the origin; green elsewhere.
    unsigned rx = 0, ry = 0;
    switch (shape.bayer) {
    case ePvBayerGBRG: rx = 0; ry = 1; break;
    case ePvBayerGRBG: rx = 1; ry = 0; break;
    case ePvBayerBGGR: rx = 1; ry = 1; break;
    default: break;
    }
    for (unsigned y = 0; y < 2; y++)
        for (unsigned x = 0; x < 2; x++)
            l.site[y][x] = (x == rx && y == ry) ? 0 : (x != rx && y != ry) ? 2 : 1;
    return l;
}

inline void store(uint8_t *base, size_t index, bool wide, uint32_t v)
{
    if (wide) {
        uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(base + 2 * index, &w, 2);
    } else {
        base[index] = static_cast<uint8_t>(v);
    }
}

inline uint32_t luminance(const uint32_t rgb[3])
{
    return (rgb[0] * 299u + rgb[1] * 587u + rgb[2] * 114u + 500u) / 1000u;
}

// Writes one pixel given its colour (already scaled to the element range).
inline void writePixel(uint8_t *base, const PixelLayout &l, uint32_t width, uint32_t x, uint32_t y,
                       const uint32_t rgb[3])
{
    size_t index = (size_t(y) * width + x) * l.channels;
    if (l.mosaic) {
        store(base, index, l.wide, rgb[l.site[y & 1][x & 1]] & l.mask);
    } else if (l.mono) {
        store(base, index, l.wide, luminance(rgb) & l.mask);
    } else {
        for (unsigned c = 0; c < 3; c++)
            store(base, index + c, l.wide, rgb[l.bgr ? 2 - c : c] & l.mask);
    }
}

// Ramp and xy10: value (rowBase + x) mod 2^bits in every element of the
// pixel. The values repeat with period 2^bits, so every row is a slice of
// one precomputed run.
template <typename T>
void renderLinear(uint8_t *out, const PixelLayout &l, uint32_t w, uint32_t h, uint32_t n, bool xy10)
{
    const unsigned ch = l.channels;
    const size_t period = size_t(l.mask) + 1;
    std::vector<T> run((period + w) * ch);
    for (size_t i = 0; i < period + w; i++)
        for (unsigned c = 0; c < ch; c++)
            run[i * ch + c] = static_cast<T>(i & l.mask);
    const size_t rowBytes = size_t(w) * ch * sizeof(T);
    for (uint32_t y = 0; y < h; y++) {
        uint32_t base = (xy10 ? 10u * y : y + n) & l.mask;
        std::memcpy(out + y * rowBytes, run.data() + size_t(base) * ch, rowBytes);
    }
}

void renderFlat(uint8_t *out, const PixelLayout &l, uint32_t w, uint32_t h, const uint32_t rgb[3])
{
    // Two rows differ at most (mosaic parity); build each once and copy.
    size_t rowBytes = size_t(w) * l.channels * (l.wide ? 2 : 1);
    for (uint32_t y = 0; y < h && y < 2; y++)
        for (uint32_t x = 0; x < w; x++)
            writePixel(out, l, w, x, y, rgb);
    for (uint32_t y = 2; y < h; y++)
        std::memcpy(out + y * rowBytes, out + (y & 1) * rowBytes, rowBytes);
}

// The still part of the scene, as linear colour in 0..1.
void sceneColour(uint32_t x, uint32_t y, uint32_t w, uint32_t h, double rgb[3])
{
    double sx = w > 1 ? double(x) / (w - 1) : 0.0;
    double fy = h > 0 ? double(y) / h : 0.0;
    if (fy < 0.4) {
        static const double bars[8][3] = {{.75, .75, .75}, {.75, .75, 0}, {0, .75, .75}, {0, .75, 0},
                                          {.75, 0, .75},   {.75, 0, 0},   {0, 0, .75},   {0, 0, 0}};
        unsigned bar = std::min(7u, unsigned(uint64_t(x) * 8 / std::max(1u, w)));
        for (int c = 0; c < 3; c++)
            rgb[c] = bars[bar][c];
    } else if (fy < 0.7) {
        double ty = (fy - 0.4) / 0.3;
        rgb[0] = sx;
        rgb[1] = 0.2 + 0.8 * ty;
        rgb[2] = 1.0 - sx;
    } else {
        rgb[0] = rgb[1] = rgb[2] = 0.1 + 0.8 * sx;
    }
}

inline void scale(const double in[3], uint32_t mask, uint32_t out[3])
{
    for (int c = 0; c < 3; c++)
        out[c] = static_cast<uint32_t>(std::clamp(in[c], 0.0, 1.0) * mask + 0.5);
}

void renderSceneBackground(uint8_t *out, const PixelLayout &l, uint32_t w, uint32_t h)
{
    double rgb[3];
    uint32_t v[3];
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            sceneColour(x, y, w, h, rgb);
            scale(rgb, l.mask, v);
            writePixel(out, l, w, x, y, v);
        }
}

// A frame this large is not in the caches when the host reads it anyway:
// its rows are written past the caches, so that no line of the buffer is
// read from memory only to be overwritten.
constexpr size_t streamingFrameBytes = size_t(2) << 20;

void copyRowStreaming(uint8_t *dst, const uint8_t *src, size_t n)
{
#if defined(__SSE2__)
    const size_t head = std::min(n, size_t((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15));
    std::memcpy(dst, src, head);
    size_t i = head;
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
    std::memcpy(dst + i, src + i, n - i);
#else
    std::memcpy(dst, src, n);
#endif
}

// Orders the streamed rows before the frame is handed on.
void endStreaming()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Where the moving disc of frame n lies: centre and radius.
struct Disc {
    long cx, cy, r;
};

Disc discFor(uint32_t w, uint32_t h, uint32_t n)
{
    long r = std::max(2L, long(std::min(w, h) / 10));
    long travel = std::max(1L, long(w) - 2 * r);
    long step = std::max(1L, long(w) / 64);
    return {r + long((uint64_t(n) * step) % uint64_t(travel)), long(h) / 2, r};
}

void discColour(const PixelLayout &l, uint32_t v[3])
{
    static const double colour[3] = {1.0, 0.55, 0.1};
    scale(colour, l.mask, v);
}

// A disc that moves along the image from frame to frame, pixel by pixel.
void drawDisc(uint8_t *out, const PixelLayout &l, uint32_t w, uint32_t h, uint32_t n)
{
    if (w == 0 || h == 0)
        return;
    const Disc d = discFor(w, h, n);
    uint32_t v[3];
    discColour(l, v);
    for (long y = std::max(0L, d.cy - d.r); y <= std::min(long(h) - 1, d.cy + d.r); y++)
        for (long x = std::max(0L, d.cx - d.r); x <= std::min(long(w) - 1, d.cx + d.r); x++)
            if ((x - d.cx) * (x - d.cx) + (y - d.cy) * (y - d.cy) <= d.r * d.r)
                writePixel(out, l, w, uint32_t(x), uint32_t(y), v);
}

// The columns [*x0, *x1] of row y that the disc covers; false when none.
bool discSpan(const Disc &d, uint32_t w, long y, long *x0, long *x1)
{
    const long dy = y - d.cy;
    const long q = d.r * d.r - dy * dy;
    if (q < 0)
        return false;
    long dx = long(std::sqrt(double(q)));
    while (dx * dx > q)
        dx--;
    while ((dx + 1) * (dx + 1) <= q)
        dx++;
    *x0 = std::max(0L, d.cx - dx);
    *x1 = std::min(long(w) - 1, d.cx + dx);
    return *x0 <= *x1;
}

} // namespace

void PatternRenderer::render(const ImageShape &shape, uint32_t n, void *buffer)
{
    if (bytesPerPixel(shape.format) == 0 || shape.width == 0 || shape.height == 0)
        return;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    PixelLayout l = layoutFor(shape);
    const uint32_t w = shape.width, h = shape.height;
    switch (shape.pattern.kind) {
    case Pattern::Ramp:
    case Pattern::Xy10:
        if (l.wide)
            renderLinear<uint16_t>(out, l, w, h, n, shape.pattern.kind == Pattern::Xy10);
        else
            renderLinear<uint8_t>(out, l, w, h, n, shape.pattern.kind == Pattern::Xy10);
        break;
    case Pattern::Flat:
    case Pattern::FlatRgb:
        renderFlat(out, l, w, h, shape.pattern.value);
        break;
    case Pattern::Scene: {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!(cachedShape_ == shape) || rowOf_.empty())
            cacheScene(shape, l);
        // Row by row from the few distinct background rows, which stay in
        // cache, with the disc's span laid over each row it crosses: one
        // pass of writes instead of a frame-sized copy and a second pass.
        const Disc d = discFor(w, h, n);
        const size_t pixelBytes = size_t(l.channels) * (l.wide ? 2 : 1);
        const size_t rowBytes = size_t(w) * pixelBytes;
        const bool streaming = size_t(h) * rowBytes >= streamingFrameBytes;
        for (uint32_t y = 0; y < h; y++) {
            uint8_t *row = out + size_t(y) * rowBytes;
            const uint8_t *background = rows_.data() + size_t(rowOf_[y]) * rowBytes;
            long x0, x1;
            if (!discSpan(d, w, y, &x0, &x1)) {
                if (streaming)
                    copyRowStreaming(row, background, rowBytes);
                else
                    std::memcpy(row, background, rowBytes);
                continue;
            }
            // A row the disc crosses is put together in the cache.
            std::memcpy(row, background, rowBytes);
            std::memcpy(row + size_t(x0) * pixelBytes, discRows_.data() + (y & 1) * rowBytes + size_t(x0) * pixelBytes,
                        size_t(x1 - x0 + 1) * pixelBytes);
        }
        if (streaming)
            endStreaming();
        break;
    }
    }
}

// Caller holds mutex_.
void PatternRenderer::cacheScene(const ImageShape &shape, const PixelLayout &l)
{
    const uint32_t w = shape.width, h = shape.height;
    const size_t rowBytes = size_t(w) * l.channels * (l.wide ? 2 : 1);
    std::vector<uint8_t> background(imageBytes(shape));
    renderSceneBackground(background.data(), l, w, h);
    // Rows repeat down the bars and the grey ramp (per mosaic row parity):
    // each row is kept once, and every row names the one it equals.
    rows_.clear();
    rowOf_.assign(h, 0);
    for (uint32_t y = 0; y < h; y++) {
        const uint8_t *row = background.data() + size_t(y) * rowBytes;
        if (y >= 2 && std::memcmp(row, rows_.data() + size_t(rowOf_[y - 2]) * rowBytes, rowBytes) == 0) {
            rowOf_[y] = rowOf_[y - 2];
            continue;
        }
        rowOf_[y] = uint32_t(rows_.size() / rowBytes);
        rows_.insert(rows_.end(), row, row + rowBytes);
    }
    // The disc's colour along a row of each parity.
    discRows_.assign(2 * rowBytes, 0);
    uint32_t v[3];
    discColour(l, v);
    for (uint32_t p = 0; p < 2; p++)
        for (uint32_t x = 0; x < w; x++)
            writePixel(discRows_.data(), l, w, x, p, v);
    cachedShape_ = shape;
}

void renderSceneDirect(const ImageShape &shape, uint32_t n, void *buffer)
{
    if (bytesPerPixel(shape.format) == 0 || shape.width == 0 || shape.height == 0)
        return;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    const PixelLayout l = layoutFor(shape);
    renderSceneBackground(out, l, shape.width, shape.height);
    drawDisc(out, l, shape.width, shape.height, n);
}

} // namespace pvsim
