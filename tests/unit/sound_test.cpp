// The sample blocks that the sound primitives exchange with the audio
// threads, driven from the test itself: the output device is opened on SDL's
// dummy driver and paused, so that only the test calls audioOutCallback; the
// microphone, which no build machine has, is stood in for by a stream handle
// that is never used, with the test calling audioInputCallback. Each test
// runs in a child process of its own, so the device state stays there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio.h"
#include "isolated.h"
#include "libraries.h"
#include "media.h"

namespace {

Obj intArray(const std::vector<int> &values) {
    Obj a = newArray(static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); i++) FIELD(a, static_cast<int>(i) + 1) = int2obj(values[i]);
    return a;
}

int samplesNeededNow() { return obj2intRaw(primSamplesNeeded(0, nullptr)); }

void writeBlock(Obj array) {
    Obj args[1] = {array};
    primWriteSamples(1, args);
}

// One device callback of `count` samples into a buffer first filled with a
// pattern, so that untouched bytes show.
std::vector<int16_t> pullBlock(int count) {
    std::vector<int16_t> out(static_cast<size_t>(count), 0x5555);
    audioOutCallback(nullptr, reinterpret_cast<Uint8 *>(out.data()), count * 2);
    return out;
}

// Opens the output on the dummy driver and pauses it: SDL then stops calling
// the callback, and the pause returns only once a running callback is done.
void openPaused(int bufferSize, bool stereo) {
    ASSERT_TRUE(loadMediaLibraries());
    Obj args[2] = {int2obj(bufferSize), stereo ? trueObj : falseObj};
    primOpenAudio(2, args);
    ASSERT_TRUE(isPlaying) << SDL_GetError();
    SDL_PauseAudio(1);
}

}  // namespace

TEST(SoundOutput, BlockIsHandedOverOnceAndSilenceFillsTheGaps) {
    runIsolated([] {
        openPaused(512, false);
        EXPECT_EQ(samplesNeededNow(), 512) << "a fresh block is not free";

        // Nothing written: silence, and the block stays free.
        EXPECT_EQ(pullBlock(512), std::vector<int16_t>(512, 0)) << "no block waiting, yet the device got no silence";
        EXPECT_EQ(samplesNeededNow(), 512) << "silence took the free block";
        EXPECT_NE(lastCallbackTime.load(), 0) << "the callback did not note its time";

        // Ten samples: their low 16 bits, signed; non-integers and the rest of the block silence.
        Obj short10 = intArray({1, -1, 70000, 40000, 32767, -32768, 65536, 0, 7, 8});
        FIELD(short10, 8) = newFloat(1.5);
        writeBlock(short10);
        EXPECT_EQ(samplesNeededNow(), 0) << "a written block still reports room";
        std::vector<int16_t> played = pullBlock(512);
        std::vector<int16_t> first10(played.begin(), played.begin() + 10);
        std::vector<int16_t> expected = {1, -1, 4464, -25536, 32767, -32768, 0, 0, 7, 8};
        EXPECT_EQ(first10, expected) << "the ten samples were not played as written";
        EXPECT_EQ(std::vector<int16_t>(played.begin() + 10, played.end()), std::vector<int16_t>(502, 0))
            << "a short block was not padded with silence";
        EXPECT_EQ(samplesNeededNow(), 512) << "the block did not come back after playing";
        EXPECT_EQ(pullBlock(512)[0], 0) << "a block was played twice";

        // A write while the block waits leaves the waiting block alone.
        writeBlock(intArray({11, 12}));
        writeBlock(intArray({21, 22}));
        std::vector<int16_t> kept = pullBlock(512);
        EXPECT_EQ(kept[0], 11) << "a write over a waiting block changed it";
        EXPECT_EQ(kept[1], 12) << "a write over a waiting block changed it";

        // A long Array is cut to one block.
        std::vector<int> many(600);
        for (int i = 0; i < 600; i++) many[static_cast<size_t>(i)] = i + 1;
        writeBlock(intArray(many));
        std::vector<int16_t> cut = pullBlock(512);
        EXPECT_EQ(cut[0], 1) << "a long Array was not cut to one block";
        EXPECT_EQ(cut[511], 512) << "a long Array was not cut to one block";
    });
}

TEST(SoundOutput, StereoBlocksStayInterleaved) {
    runIsolated([] {
        openPaused(4096, true);
        EXPECT_EQ(samplesSize, 4096) << "stereo 4096 is not 2048 frames of 92 ms";
        EXPECT_EQ(callbackMSecs, 92) << "stereo 4096 is not 2048 frames of 92 ms";
        std::vector<int> frames;
        for (int i = 0; i < 2048; i++) {
            frames.push_back(i);       // left
            frames.push_back(-i - 1);  // right
        }
        writeBlock(intArray(frames));
        std::vector<int16_t> played = pullBlock(4096);
        EXPECT_EQ(std::vector<int>(played.begin(), played.end()), frames) << "the frames lost their left/right order";
        primCloseAudio(0, nullptr);
        EXPECT_EQ(samplesSize, 0) << "closing left state behind";
        EXPECT_EQ(callbackMSecs, 0) << "closing left state behind";
        EXPECT_FALSE(isPlaying) << "closing left state behind";
        writeBlock(intArray({1}));
        EXPECT_FALSE(bufferEmpty.load()) << "a closed output took a block";
        EXPECT_EQ(samplesNeededNow(), 0) << "a closed output reports room";
    });
}

TEST(SoundOutput, DeviceThatCannotOpenIsReportedOnStandardError) {
    runIsolated([] {
        stopFlag = 0;
        errorFlag = 0;
        ASSERT_TRUE(loadMediaLibraries()) << "the media libraries did not load";
        ASSERT_FALSE(SDL_WasInit(SDL_INIT_AUDIO)) << "audio was started before the test";
        setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        FILE *captured = tmpfile();
        fflush(stderr);
        int saved = dup(STDERR_FILENO);
        dup2(fileno(captured), STDERR_FILENO);
        Obj result = primOpenAudio(0, nullptr);
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        rewind(captured);
        char line[512] = "";
        if (!fgets(line, sizeof line, captured)) line[0] = 0;
        fclose(captured);
        std::string text = line;
        EXPECT_TRUE(text.rfind("Couldn't open audio: ", 0) == 0 && text.size() > 22 && text.back() == '\n')
            << "standard error had: " << text;
        EXPECT_EQ(result, nilObj) << "the open was reported as a failure";
        EXPECT_FALSE(errorFlag) << "the open was reported as a failure";
        EXPECT_FALSE(isPlaying) << "an unopened output is playing";
        EXPECT_EQ(samplesNeededNow(), 0) << "an unopened output reports room";
        writeBlock(intArray({1}));
        EXPECT_FALSE(bufferEmpty.load()) << "an unopened output took a block";
    });
}

TEST(SoundOutput, EstimateOfTheTimeUntilTheNextBlock) {
    struct Case {
        int now, last, block, expected;
    };
    const Case cases[] = {
        {550000, 500000, 185, 134},  // 50 ms after the callback: 185 - 51
        {20000, 970000, 185, 134},   // the same, across a second boundary
        {900000, 500000, 185, 0},    // past due: never negative
        {500000, 500000, 23, 22},
        {123456, 0, 0, 0},           // closed
    };
    for (const Case &c : cases)
        EXPECT_EQ(msecsUntilNeeded(c.now, c.last, c.block), c.expected) << c.now << " " << c.last;
}

TEST(Microphone, EachBlockIsAnsweredOnceAsSignedSamples) {
    runIsolated([] {
        static int standIn;
        inputStream = reinterpret_cast<PaStream *>(&standIn);
        inputSampleCount = 4;
        inputReady.store(false);
        auto read = [] { return primReadAudioInput(0, nullptr); };
        auto deliver = [](std::vector<int16_t> block, unsigned long frames) {
            return audioInputCallback(block.data(), nullptr, frames, nullptr, 0, nullptr);
        };
        auto asInts = [](Obj a) {
            std::vector<int> v;
            if (!isArray(a)) return v;
            for (int i = 1; i <= objWords(a); i++) v.push_back(isInt(FIELD(a, i)) ? obj2intRaw(FIELD(a, i)) : 99999);
            return v;
        };

        EXPECT_EQ(read(), nilObj) << "a block was answered before any arrived";
        EXPECT_EQ(deliver({0, 1, -1, static_cast<int16_t>(0x8000)}, 4), paContinue) << "the callback ended the stream";
        deliver({5, 5, 5, 5}, 4);  // arrives while the first is unread: dropped
        EXPECT_EQ(asInts(read()), (std::vector<int>{0, 1, -1, -32768})) << "the first block was not answered as delivered";
        EXPECT_EQ(read(), nilObj) << "a block was answered twice";

        audioInputCallback(nullptr, nullptr, 4, nullptr, 0, nullptr);
        EXPECT_EQ(read(), nilObj) << "a callback without input delivered a block";
        deliver({7, 8}, 2);
        EXPECT_EQ(asInts(read()), (std::vector<int>{7, 8, 0, 0})) << "a short delivery was not padded with silence";

        inputStream = nullptr;
        deliver({1, 2, 3, 4}, 4);
        EXPECT_EQ(read(), nilObj) << "a stopped input answered a block";
    });
}

TEST(Microphone, BlockSizeArgument) {
    Obj fraction = newFloat(1.5);
    struct Case {
        std::vector<Obj> args;
        int expected;
    };
    const Case cases[] = {
        {{}, 2048},
        {{int2obj(1024)}, 1024},
        {{int2obj(100000)}, 16384},
        {{int2obj(16384)}, 16384},
        {{fraction}, 2048},
        {{nilObj}, 2048},
        {{newString("1024")}, 2048},
        {{int2obj(0)}, 1},
        {{int2obj(-5)}, 1},
    };
    for (const Case &c : cases) {
        std::vector<Obj> args = c.args;
        EXPECT_EQ(inputBlockSize(static_cast<int>(args.size()), args.data()), c.expected);
    }
}

TEST(Microphone, FailedStartLeavesInputStopped) {
    runIsolated([] {
        stopFlag = 0;
        errorFlag = 0;
        ASSERT_TRUE(loadMediaLibraries()) << "the media libraries did not load";
        Obj args[2] = {int2obj(1024), int2obj(48000)};
        EXPECT_EQ(primStartAudioInput(2, args), nilObj) << "48000 was accepted";
        EXPECT_TRUE(errorFlag) << "48000 was accepted";
        EXPECT_EQ(inputStream, nullptr) << "a refused rate left input state";
        EXPECT_EQ(inputSampleCount, 0) << "a refused rate left input state";
    });
}
