// Microphone input: a one-channel stream of signed 16-bit samples from the
// default input device, read through PortAudio. PortAudio's thread delivers
// one block per callback into inBuf; readAudioInput answers each delivered
// block once, as a new Array of integers, and never waits. The block is handed
// over by the atomic flag inputReady (true while inBuf holds a block not yet
// read): the callback writes inBuf only while the flag is false, the reader
// copies it only while the flag is true, so a block is never answered
// half-written. A block that arrives while the last one is still unread is
// dropped. The input is running exactly while inputStream is present; the
// block size changes only while no stream runs.
#include <cstdio>
#include <cstdlib>

#include "audio.h"
#include "media.h"

PaStream *inputStream = nullptr;
int inputSampleCount = 0;
int16_t inBuf[MaxInputSamples];
std::atomic<bool> inputReady{false};

// ---- The device side (PortAudio's thread) ----

int audioInputCallback(const void *input, void *, unsigned long frameCount,
                       const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags, void *) {
    if (inputReady.load(std::memory_order_acquire)) return paContinue;  // last block unread
    if (input == nullptr) return paContinue;                            // nothing was captured
    // The stream is opened with a fixed block size, so frameCount is the
    // block size; a shorter delivery is padded with silence, never overread.
    int n = frameCount < static_cast<unsigned long>(inputSampleCount) ? static_cast<int>(frameCount)
                                                                      : inputSampleCount;
    memcpy(inBuf, input, static_cast<size_t>(n) * 2);
    memset(inBuf + n, 0, static_cast<size_t>(inputSampleCount - n) * 2);
    inputReady.store(true, std::memory_order_release);
    return paContinue;
}

// ---- Starting and stopping ----

int inputBlockSize(int nargs, Obj args[]) {
    if (nargs < 1 || !isInt(args[0])) return 2048;
    int count = obj2intRaw(args[0]);
    if (count > MaxInputSamples) return MaxInputSamples;
    return count < 1 ? 1 : count;  // a block holds at least one sample
}

// Pa_AbortStream returns once the callback has finished; Pa_Terminate also
// closes the stream.
static void stopInput() {
    if (inputStream) {
        lib.Pa_AbortStream(inputStream);
        lib.Pa_Terminate();
        inputStream = nullptr;
    }
    inputSampleCount = 0;
    inputReady.store(false, std::memory_order_release);
}

Obj primStartAudioInput(int nargs, Obj args[]) {
    if (inputStream) return trueObj;  // the running stream keeps its size and rate

    int count = inputBlockSize(nargs, args);
    int rate = (nargs > 1 && isInt(args[1])) ? obj2intRaw(args[1]) : 22050;
    if (rate != 22050 && rate != 44100) return primFailed("Sample rate must be 22050 or 44100");

    // The callback reads the block size: it is set before the stream starts.
    inputSampleCount = count;
    inputReady.store(false, std::memory_order_release);

    bool initialized = false;
    PaStream *stream = nullptr;
    PaError err;
    {
        // PortAudio's host back-ends start their threads here (the capture
        // thread at the latest when the stream starts); they inherit a mask
        // that keeps every signal for the interpreter thread.
        QuietStandardError quiet;
        sigset_t signals = blockAllSignals();
        err = lib.Pa_Initialize();
        if (err == paNoError) {
            initialized = true;
            err = lib.Pa_OpenDefaultStream(&stream, 1, 0, paInt16, static_cast<double>(rate),
                                       static_cast<unsigned long>(count), audioInputCallback, nullptr);
        }
        if (err == paNoError) err = lib.Pa_StartStream(stream);
        restoreSignals(signals);
    }
    if (err == paNoError) {
        inputStream = stream;
        static bool stopsAtExit = false;
        if (!stopsAtExit) {
            atexit(stopInput);
            stopsAtExit = true;
        }
        return trueObj;
    }

    char message[256];
    snprintf(message, sizeof message, "PortAudio error %.199s\n", lib.Pa_GetErrorText(err));
    if (stream) lib.Pa_AbortStream(stream);
    if (initialized) lib.Pa_Terminate();
    inputStream = nullptr;
    inputSampleCount = 0;
    inputReady.store(false, std::memory_order_release);
    return primFailed(message);
}

Obj primStopAudioInput(int, Obj[]) {
    stopInput();
    return nilObj;
}

Obj primReadAudioInput(int, Obj[]) {
    if (!inputStream || !inputReady.load(std::memory_order_acquire)) return nilObj;
    // The block stays unread when no Array can be made for it.
    if (!canAllocate(inputSampleCount)) return outOfMemoryFailure();
    Obj result = newArray(inputSampleCount);
    for (int i = 0; i < inputSampleCount; i++) FIELD(result, i + 1) = int2obj(inBuf[i]);
    inputReady.store(false, std::memory_order_release);
    return result;
}
