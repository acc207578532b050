// The two sound primitives that work on sample data without a device: reading
// a WAV file into an Array of signed 16-bit samples, and the magnitude
// spectrum of a block of samples. readWAVFile leaves the file format to SDL's
// WAV loader and converter, so every coding SDL reads arrives as 16-bit
// samples, interleaved frame by frame as in the file; a file that cannot be
// read as WAV answers nil. fft transforms in fixed process-wide storage of
// 16384 complex values (the largest transform), with twiddle factors made by
// a two-value recurrence, so it calls no sine or cosine per point and
// allocates nothing but its answer; the Hann window of the last windowed size
// is cached for the life of the process.
#include <climits>
#include <cmath>
#include <cstring>

#include "dict.h"
#include "media.h"

// ---- readWAVFile ----

// The WAV result: "rate", "channels" and "data" in a Dictionary of capacity 10.
static Obj wavResult(int rate, int channels, Obj samples) {
    Obj result = newDict(10);
    dictAtPut(result, newString("rate"), int2obj(rate));
    dictAtPut(result, newString("channels"), int2obj(channels));
    dictAtPut(result, newString("data"), samples);
    return result;
}

// Converts SDL's loaded samples to signed 16-bit little-endian samples in a
// buffer of SDL's allocator, with the file's channel count and rate. On
// success *buf and *len describe the samples (the old buffer freed or kept);
// on failure the old buffer is untouched and false is answered.
static bool convertToS16(const SDL_AudioSpec &spec, Uint8 **buf, Uint32 *len) {
    SDL_AudioCVT cvt;
    int needed = lib.SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_S16LSB,
                                   spec.channels, spec.freq);
    if (needed < 0) return false;
    if (needed == 0) return true;
    // The converter works in place and may grow the data by len_mult.
    size_t room = static_cast<size_t>(*len) * static_cast<size_t>(cvt.len_mult);
    if (cvt.len_mult < 1 || room > static_cast<size_t>(INT_MAX)) return false;
    Uint8 *work = static_cast<Uint8 *>(lib.SDL_malloc(room > 0 ? room : 1));
    if (!work) return false;
    if (*len > 0) memcpy(work, *buf, *len);  // a file without samples may have no buffer at all
    cvt.buf = work;
    cvt.len = static_cast<int>(*len);
    if (lib.SDL_ConvertAudio(&cvt) != 0) {
        lib.SDL_free(work);
        return false;
    }
    lib.SDL_free(*buf);
    *buf = work;
    *len = static_cast<Uint32>(cvt.len_cvt);
    return true;
}

Obj primReadWAVFile(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("Argument must be a string");
    SDL_RWops *file = lib.SDL_RWFromFile(obj2str(args[0]), "rb");
    if (!file) return nilObj;
    SDL_AudioSpec spec;
    Uint8 *buf = nullptr;
    Uint32 len = 0;
    // The loader closes the stream whatever the outcome.
    if (!lib.SDL_LoadWAV_RW(file, 1, &spec, &buf, &len)) return nilObj;
    if (!convertToS16(spec, &buf, &len)) {
        lib.SDL_FreeWAV(buf);
        return nilObj;
    }
    int n = static_cast<int>(len / 2);  // a trailing odd byte is ignored
    // A file too large for the object memory is refused instead of ending
    // the process; the few words of the result dictionary are counted too.
    if (n > INT_MAX - 200 || !canAllocate(n + 200)) {
        lib.SDL_free(buf);
        return outOfMemoryFailure();
    }
    Obj samples = newArray(n);
    Obj *body = objBody(samples);
    for (int i = 0; i < n; i++) {
        const Uint8 *p = buf + 2 * i;
        body[i] = int2obj(static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))));
    }
    lib.SDL_free(buf);
    return wavResult(spec.freq, spec.channels, samples);
}

// ---- fft ----

constexpr int MaxFFTSize = 16384;

static double windowFunction[MaxFFTSize];
static int currentWindowWidth = -1;
static double fftRe[MaxFFTSize];
static double fftIm[MaxFFTSize];

// The symmetric Hann window of n points (w[0] = w[n-1] = 0), kept until a
// windowed call of another size. One point has nothing to taper: its window
// is 1, where the formula would divide by zero.
static void generateHanningWindow(int n) {
    if (n > MaxFFTSize || n == currentWindowWidth) return;
    if (n == 1) {
        windowFunction[0] = 1.0;
    } else {
        for (int i = 0; i < n; i++) windowFunction[i] = 0.5 * (1.0 - cos(i * 2.0 * M_PI / (n - 1)));
    }
    currentWindowWidth = n;
}

// In-place iterative radix-2 transform of 2^m points, forward sign, no
// scaling: bit-reversal permutation, then m passes of butterflies whose
// twiddle factors come from the half-angle recurrence.
static void forwardFFT(int m, double *re, double *im) {
    int n = 1 << m;
    int j = 0;
    for (int i = 0; i < n - 1; i++) {
        if (i < j) {
            double tr = re[i], ti = im[i];
            re[i] = re[j];
            im[i] = im[j];
            re[j] = tr;
            im[j] = ti;
        }
        int k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
    double c1 = -1.0, c2 = 0.0;
    int l2 = 1;
    for (int pass = 0; pass < m; pass++) {
        int l1 = l2;
        l2 *= 2;
        double u1 = 1.0, u2 = 0.0;
        for (j = 0; j < l1; j++) {
            for (int i = j; i < n; i += l2) {
                int i1 = i + l1;
                double t1 = u1 * re[i1] - u2 * im[i1];
                double t2 = u1 * im[i1] + u2 * re[i1];
                re[i1] = re[i] - t1;
                im[i1] = im[i] - t2;
                re[i] += t1;
                im[i] += t2;
            }
            double z = u1 * c1 - u2 * c2;
            u2 = u1 * c2 + u2 * c1;
            u1 = z;
        }
        c2 = -sqrt((1.0 - c1) / 2.0);
        c1 = sqrt((1.0 + c1) / 2.0);
    }
}

Obj primFft(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    bool useWindow = nargs > 1 && args[1] == trueObj;
    Obj samples = args[0];
    if (!isArray(samples)) return primFailed("The argument must be an Array");
    int n = objWords(samples);
    int m = 0;
    while ((1 << (m + 1)) <= n && m < 30) m++;
    if (n < 1 || n != (1 << m)) return primFailed("The size of the argument Array must be a power of two.");
    if (n > MaxFFTSize) return primFailed("The maximum FFT input size is 16384.");

    // A bad element reports "Expected integer or float" and counts as 0; the
    // answer is still made and the task stops after this primitive.
    Obj *items = objBody(samples);
    for (int i = 0; i < n; i++) {
        fftRe[i] = obj2double(items[i]);
        fftIm[i] = 0.0;
    }
    if (useWindow) {
        generateHanningWindow(n);
        for (int i = 0; i < n; i++) fftRe[i] *= windowFunction[i];
    }
    forwardFFT(m, fftRe, fftIm);

    int count = n / 2 + 1;
    Obj result = newArray(count);
    for (int k = 0; k < count; k++) {
        double magnitude = sqrt(fftRe[k] * fftRe[k] + fftIm[k] * fftIm[k]) / n;
        if (k == 0) magnitude *= 0.5;          // the DC term
        if (k == count - 1) magnitude *= 0.5;  // the Nyquist term (the same one when n is 1)
        FIELD(result, k + 1) = newFloat(magnitude);
    }
    return result;
}
