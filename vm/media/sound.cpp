// Sound output: a stream of signed 16-bit samples at 22050 samples per
// second, mono or stereo (interleaved, left first), played through SDL's
// audio output. Language code fills one block at a time with writeSamples
// whenever samplesNeeded reports room; SDL's audio thread pulls the block
// through audioOutCallback. Exactly one block lies between the two threads,
// handed over by the atomic flag bufferEmpty (true while a written block
// waits for the device): the interpreter writes the block only while the flag
// is false, the callback copies it only while the flag is true. When no block
// waits the device plays silence, so it never stops for lack of data. The
// block is a fixed buffer; nothing is allocated per block on either side.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "audio.h"
#include "media.h"

int16_t samples[MaxOutputSamples];
int samplesSize = 0;
bool isPlaying = false;
bool isStereo = false;
std::atomic<bool> bufferEmpty{false};
int callbackMSecs = 0;
std::atomic<int64_t> lastCallbackTime{0};

static int64_t wallClockMicros() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// ---- The device side (SDL's audio thread) ----

void audioOutCallback(void *, Uint8 *stream, int len) {
    lastCallbackTime.store(wallClockMicros(), std::memory_order_relaxed);
    int wanted = len / 2;
    if (bufferEmpty.load(std::memory_order_acquire)) {
        // Opened as it is, SDL asks for exactly one block; should a device
        // ever ask for another length, the block is cut or padded with silence.
        int n = wanted < samplesSize ? wanted : samplesSize;
        memcpy(stream, samples, static_cast<size_t>(n) * 2);
        memset(stream + n * 2, 0, static_cast<size_t>(len - n * 2));
        bufferEmpty.store(false, std::memory_order_release);
    } else {
        memset(stream, 0, static_cast<size_t>(len));
    }
}

// ---- Opening and closing ----

int fittedBlockSize(int bufferSize, bool stereo) {
    int unit = stereo ? 512 : 256;
    int n = bufferSize + unit / 2;  // bufferSize is a small integer: no overflow
    n -= n % unit;                  // toward zero, so a negative request gives one unit
    if (n < unit) return unit;
    return n < MaxOutputSamples ? n : MaxOutputSamples;
}

// Stops the device; SDL_CloseAudio returns only once the callback has
// finished, so the block and its size are the interpreter's alone afterwards.
static void closeOutput() {
    if (!isPlaying) return;
    lib.SDL_PauseAudio(1);
    lib.SDL_CloseAudio();
    samplesSize = 0;
    isPlaying = false;
    callbackMSecs = 0;
}

Obj primOpenAudio(int nargs, Obj args[]) {
    int bufferSize = (nargs > 0 && isInt(args[0])) ? obj2intRaw(args[0]) : 512;
    isStereo = flagArg(nargs, args, 1);
    closeOutput();

    samplesSize = fittedBlockSize(bufferSize, isStereo);
    callbackMSecs = samplesSize * 1000 / (isStereo ? 2 * OutputSampleRate : OutputSampleRate);

    SDL_AudioSpec desired;
    memset(&desired, 0, sizeof desired);
    desired.freq = OutputSampleRate;
    desired.format = AUDIO_S16LSB;
    desired.channels = isStereo ? 2 : 1;
    desired.samples = static_cast<Uint16>(isStereo ? samplesSize / 2 : samplesSize);
    desired.callback = audioOutCallback;
    desired.userdata = nullptr;
    // No obtained spec: SDL converts to whatever the device needs, and every
    // callback asks for exactly one block in our own format. SDL starts its
    // audio thread (and its back-end its own) while opening; with the signals
    // blocked meanwhile, none of them takes SIGINT or SIGPROF.
    int opened;
    {
        QuietStandardError quiet;
        sigset_t signals = blockAllSignals();
        opened = lib.SDL_OpenAudio(&desired, nullptr);
        restoreSignals(signals);
    }
    if (opened < 0) {
        fprintf(stderr, "Couldn't open audio: %s\n", lib.SDL_GetError());
        return nilObj;
    }
    static bool closesAtExit = false;
    if (!closesAtExit) {
        atexit(closeOutput);
        closesAtExit = true;
    }
    bufferEmpty.store(false, std::memory_order_release);
    isPlaying = true;
    lib.SDL_PauseAudio(0);
    return nilObj;
}

Obj primCloseAudio(int, Obj[]) {
    closeOutput();
    return nilObj;
}

// ---- Feeding the device ----

int msecsUntilNeeded(int nowMicros, int lastCallbackMicros, int blockMSecs) {
    // Only the microsecond fields are compared: callbacks come less than a
    // second apart while the device runs (one block lasts at most 371 ms).
    int d = nowMicros - lastCallbackMicros;
    int elapsed = d / 1000 + 1;
    if (d < -1999) elapsed += 1000;  // the microseconds wrapped into the next second
    int left = blockMSecs - elapsed;
    return left > 0 ? left : 0;
}

Obj primMsecsUntilSamplesNeeded(int, Obj[]) {
    int now = static_cast<int>(wallClockMicros() % 1000000);
    int last = static_cast<int>(lastCallbackTime.load(std::memory_order_relaxed) % 1000000);
    return int2obj(msecsUntilNeeded(now, last, callbackMSecs));
}

Obj primSamplesNeeded(int, Obj[]) {
    bool room = isPlaying && !bufferEmpty.load(std::memory_order_acquire);
    return int2obj(room ? samplesSize : 0);
}

Obj primWriteSamples(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj array = args[0];
    if (!isPlaying || !isArray(array)) return nilObj;
    // A block still waiting for the device may be being copied right now: it
    // is left alone (the mixer writes only after samplesNeeded found room).
    if (bufferEmpty.load(std::memory_order_acquire)) return nilObj;
    int count = objWords(array);
    for (int i = 0; i < samplesSize; i++) {
        Obj element = i < count ? FIELD(array, i + 1) : nilObj;
        // The low 16 bits as a signed sample, unclamped; non-integers are silence.
        samples[i] = isInt(element) ? static_cast<int16_t>(static_cast<uint16_t>(obj2intRaw(element))) : 0;
    }
    bufferEmpty.store(true, std::memory_order_release);
    return nilObj;
}
