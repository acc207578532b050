// The state that the sound primitives share with the two audio threads: the
// output block that the interpreter fills and SDL's audio thread plays, the
// input block that PortAudio's thread fills and the interpreter reads, their
// hand-over flags and the two device callbacks. Each block has one owner at a
// time: the owner fills or reads it, then hands it over by storing the flag
// with release order; the other side loads the flag with acquire order
// before it touches the block. The callbacks never allocate, lock or touch
// the object memory. Declared here so that tests can drive the callbacks
// directly, without a sound card.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "libraries.h"
#include "qo.h"

// The audio libraries' host back-ends report every absent card and sound
// server they probe on standard error. What comes of opening a device reaches
// the script through the primitive itself, so standard error is muted for
// the length of one open.
struct QuietStandardError {
    int saved = -1;
    QuietStandardError() {
        fflush(stderr);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        saved = dup(STDERR_FILENO);
        if (saved >= 0) dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStandardError() {
        if (saved < 0) return;
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    QuietStandardError(const QuietStandardError &) = delete;
    QuietStandardError &operator=(const QuietStandardError &) = delete;
};

// ---- Sound output (sound.cpp) ----

constexpr int MaxOutputSamples = 8192;
constexpr int OutputSampleRate = 22050;

extern int16_t samples[MaxOutputSamples];  // the block; stereo interleaved, left first
extern int samplesSize;                    // samples per block, both channels counted; 0 closed
extern bool isPlaying;                     // the output device is open and running
extern bool isStereo;                      // the last openAudio asked for two channels
extern std::atomic<bool> bufferEmpty;      // true: a written block waits for the device
extern int callbackMSecs;                  // playing time of one block, whole ms; 0 closed
// Wall-clock time at which the callback last started, in microseconds since
// the epoch: written by the audio thread, read by the interpreter thread.
extern std::atomic<int64_t> lastCallbackTime;

// The block size that openAudio makes of a requested size: the nearest
// multiple of 256 (mono) or 512 (stereo), at least one unit, at most 8192.
int fittedBlockSize(int bufferSize, bool stereo);
// Milliseconds until the device wants the next block, from the microsecond
// fields (0..999999) of now and of the last callback's start.
int msecsUntilNeeded(int nowMicros, int lastCallbackMicros, int blockMSecs);
// SDL's audio callback: plays the waiting block, or silence when none waits.
void audioOutCallback(void *userdata, Uint8 *stream, int len);

// ---- Microphone input (microphone.cpp) ----

constexpr int MaxInputSamples = 16384;

extern PaStream *inputStream;        // the running input stream, or null
extern int inputSampleCount;         // samples per input block; 0 while stopped
extern int16_t inBuf[MaxInputSamples];
extern std::atomic<bool> inputReady; // true: inBuf holds a block not yet read

// The block size that startAudioInput asks for: its first argument when that
// is an integer, kept within 1..16384, else 2048.
int inputBlockSize(int nargs, Obj args[]);
// PortAudio's stream callback: takes one block into inBuf when it is free.
int audioInputCallback(const void *input, void *output, unsigned long frameCount,
                       const PaStreamCallbackTimeInfo *timeInfo, PaStreamCallbackFlags statusFlags,
                       void *userData);
