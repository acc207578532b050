// The speech, MIDI and FFT primitives where a script cannot look: the exact
// argument vector a speech program receives (through stand-in programs on a
// search path of the test's own, which write their arguments to a file), that
// nothing in the text reaches a shell, that stopSpeech kills a speech at once
// and leaves alone a process it did not start, the bytes of each MIDI
// message, and an FFT that goes on past a bad element.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isolated.h"
#include "libraries.h"
#include "media.h"

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes that run at the same time apart. The folder is
// emptied first, so files left by an earlier process with the same id cannot pass for results of
// this one.
fs::path scratchDir(const std::string &name) {
    fs::path dir = fs::path(QO_BINARY_DIR) / "tests" / "fixtures" / ("speech-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A stand-in speech program: writes each argument in brackets, one a line.
void writeStandIn(const fs::path &dir, const std::string &name, const fs::path &out) {
    fs::path program = dir / name;
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before anything runs it. The quoted "$@" keeps an argument with spaces whole, and an empty
    // argument shows as []. The output path stands in single quotes in the script, so it must not
    // contain one itself.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << out.string()
                           << "'\n";
    // The stream creates the file without execute permission, and without that the program could
    // not be started from the search path.
    chmod(program.c_str(), 0755);
}

// A file that does not exist reads as an empty string, so a program that never ran shows up as a
// failed comparison.
std::string readText(const fs::path &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Speaks through startSpeech and waits for the child; its arguments as written.
std::string speak(std::vector<Obj> args, const fs::path &out) {
    // The result of the previous case must go first; otherwise a program that fails to start would
    // seem to have received the old arguments.
    fs::remove(out);
    Obj pid = primStartSpeech(static_cast<int>(args.size()), args.data());
    // Zero or a negative id must not reach waitpid, which would then wait for some other child.
    // The text returned here matches no expected value, so the caller's comparison fails.
    if (!isInt(pid) || obj2intRaw(pid) <= 0) return "no process";
    int status = 0;
    // The script has written all its lines once the child has ended, so the file is read only
    // after this wait.
    waitpid(obj2intRaw(pid), &status, 0);
    return readText(out);
}

}  // namespace

TEST(Speech, SayGetsTextVoiceAndClampedRate) {
    runIsolated([] {
        fs::path dir = scratchDir("say");
        fs::path out = dir / "args.txt";
        writeStandIn(dir, "say", out);
        writeStandIn(dir, "espeak-ng", dir / "not-this-one.txt");
        setenv("PATH", dir.c_str(), 1);
        struct Case {
            std::vector<Obj> args;
            std::string expected;
        };
        // The rate is held between 10 and 2000: 5 arrives as 10, 5000 as 2000, and 150 unchanged.
        // A fourth argument is dropped, and an empty voice is still passed as -v with an empty
        // value. Text that begins with a hyphen gets a space in front.
        std::vector<Case> cases = {
            {{newString("hello"), newString("Alex"), int2obj(150)}, "[hello]\n[-v]\n[Alex]\n[-r]\n[150]\n"},
            {{newString("hello"), newString("Alex"), int2obj(5)}, "[hello]\n[-v]\n[Alex]\n[-r]\n[10]\n"},
            {{newString("hello"), newString("Alex"), int2obj(5000)}, "[hello]\n[-v]\n[Alex]\n[-r]\n[2000]\n"},
            {{newString("hello"), newString("Alex"), int2obj(150), newString("extra")},
             "[hello]\n[-v]\n[Alex]\n[-r]\n[150]\n"},
            {{newString("just text")}, "[just text]\n"},
            {{newString("hi"), newString("")}, "[hi]\n[-v]\n[]\n"},
            // Shell syntax is plain text; a leading "-" cannot start an option.
            {{newString("$(touch pwned); `touch pwned` 'q\" > x")}, "[$(touch pwned); `touch pwned` 'q\" > x]\n"},
            {{newString("-v Evil")}, "[ -v Evil]\n"},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(speak(c.args, out), c.expected) << "say";
        }
        EXPECT_FALSE(fs::exists(dir / "not-this-one.txt")) << "espeak-ng ran although say is present";
        // A child inherits the working directory, so a shell that ran the touch or the redirection
        // would leave its file there. A file named pwned or x that was there before also fails
        // this check.
        EXPECT_FALSE(fs::exists("pwned") || fs::exists(dir / "pwned") || fs::exists("x")) << "the text reached a shell";
        fs::remove_all(dir);
    });
}

TEST(Speech, EspeakGetsMappedOptionsAndTheTextLast) {
    runIsolated([] {
        fs::path dir = scratchDir("espeak");
        fs::path out = dir / "args.txt";
        writeStandIn(dir, "espeak-ng", out);
        setenv("PATH", dir.c_str(), 1);
        struct Case {
            std::vector<Obj> args;
            std::string expected;
        };
        // A plain name such as Alex becomes the variant en+Alex, while en-us and fr+f3 pass
        // unchanged. A path or an empty voice drops the -v option altogether. The text follows
        // "--", which ends the options, so unlike for say it needs no added space.
        std::vector<Case> cases = {
            {{newString("hello"), newString("Alex"), int2obj(150)}, "[-v]\n[en+Alex]\n[-s]\n[150]\n[--]\n[hello]\n"},
            {{newString("hello"), newString("en-us"), int2obj(1)}, "[-v]\n[en-us]\n[-s]\n[10]\n[--]\n[hello]\n"},
            {{newString("hello"), newString("fr+f3")}, "[-v]\n[fr+f3]\n[--]\n[hello]\n"},
            {{newString("hello"), newString("../../../tmp/voice")}, "[--]\n[hello]\n"},
            {{newString("hello"), newString("")}, "[--]\n[hello]\n"},
            {{newString("-w /tmp/out.wav")}, "[--]\n[-w /tmp/out.wav]\n"},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(speak(c.args, out), c.expected) << "espeak-ng";
        }
        fs::remove_all(dir);
    });
}

TEST(Speech, WithoutASpeechProgramTheChildEndsAtOnce) {
    runIsolated([] {
        fs::path dir = scratchDir("none");
        setenv("PATH", dir.c_str(), 1);
        Obj args[] = {newString("hello"), newString("Alex"), int2obj(150)};
        Obj pid = primStartSpeech(3, args);
        // An ASSERT would leave the lambda here and skip the removal of the folder below, hence
        // the branch with ADD_FAILURE.
        if (!isInt(pid) || obj2intRaw(pid) <= 0) {
            ADD_FAILURE() << "no process id";
        } else {
            // The start value -1 does not decode as a normal exit, so a waitpid that fails cannot
            // look like an exit with 0.
            int status = -1;
            EXPECT_EQ(waitpid(obj2intRaw(pid), &status, 0), obj2intRaw(pid)) << "not a child";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not exit with 0";
        }
        fs::remove_all(dir);
    });
}

TEST(Speech, StopSpeechKillsOnlyItsOwnSpeech) {
    runIsolated([] {
        fs::path dir = scratchDir("stop");
        fs::path program = dir / "say";
        // The exec makes sleep take over the shell's process, so the id that startSpeech answers
        // is that of the sleeping program itself. If it is not killed, it ends normally after 30
        // seconds and the signal check below fails.
        std::ofstream(program) << "#!/bin/sh\nexec sleep 30\n";
        chmod(program.c_str(), 0755);
        // The script needs the system folders to find sleep. The scratch folder comes first, so
        // its say wins over an installed one.
        setenv("PATH", (dir.string() + ":/bin:/usr/bin").c_str(), 1);

        // A process of the test's own, with an id that no speech answered.
        pid_t other = fork();
        if (other == 0) {
            pause();
            _exit(0);
        }
        Obj otherId = int2obj(other);
        primStopSpeech(1, &otherId);
        // A signal takes effect with some delay; without this pause a wrongly killed process could
        // still look alive in the next check.
        usleep(50000);
        // With WNOHANG, waitpid answers 0 while the child is still running, and the child's id
        // once it has died.
        EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "stopSpeech killed a process it did not start";
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);

        Obj text = newString("a long speech");
        Obj pid = primStartSpeech(1, &text);
        ASSERT_TRUE(isInt(pid) && obj2intRaw(pid) > 0) << "no process id";
        primStopSpeech(1, &pid);
        // Killed at once: reaped by stopSpeech, or dead of SIGKILL now.
        int status = 0;
        // If stopSpeech has already reaped the child, this answers -1 with ECHILD; otherwise it
        // answers the id, and the status tells how the child died.
        pid_t got = waitpid(obj2intRaw(pid), &status, 0);
        if (got == obj2intRaw(pid)) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the speech was not killed";
        } else {
            EXPECT_EQ(errno, ECHILD) << "waiting for the speech failed";
        }
        // Its id is no longer a speech: stopping it again signals nothing.
        primStopSpeech(1, &pid);
        fs::remove_all(dir);
    });
}

TEST(MIDI, EachSendFillsOnePacket) {
    runIsolated([] {
        ASSERT_TRUE(loadMediaLibraries()) << "the media libraries did not load";
        stopFlag = 0;
        errorFlag = 0;
        struct Case {
            std::vector<Obj> args;
            int length;
            uint8_t bytes[3];
        };
        // Each argument keeps its low eight bits: 400 is 256 + 144 and gives 0x90, -1 gives 0xFF,
        // and 384 gives 0x80. Values that are not integers count as 0, and arguments after the
        // third are ignored.
        std::vector<Case> cases = {
            {{int2obj(144), int2obj(60), int2obj(100)}, 3, {0x90, 0x3C, 0x64}},
            {{int2obj(192), int2obj(4)}, 2, {0xC0, 0x04, 0}},
            {{int2obj(400), int2obj(60)}, 2, {0x90, 0x3C, 0}},
            {{int2obj(-1), newString("a"), nilObj, int2obj(7)}, 3, {0xFF, 0, 0}},
            {{newFloat(1.5), int2obj(256 + 5), int2obj(128 + 256)}, 3, {0, 5, 0x80}},
        };
        for (const Case &c : cases) {
            // The list is zeroed before each send, so a byte from the previous message cannot
            // satisfy a check, and the unused third byte of a short message must read 0.
            midiPacketList = {};
            primSendMIDI(static_cast<int>(c.args.size()), const_cast<Obj *>(c.args.data()));
            const MidiShortPacket &p = midiPacketList.packet[0];
            std::string send = "a send of " + std::to_string(c.args.size()) + " arguments";
            EXPECT_EQ(midiPacketList.packetCount, 1) << send;
            EXPECT_EQ(p.timeStamp, 0u) << send;
            EXPECT_EQ(p.length, c.length) << send;
            for (int i = 0; i < 3; i++) EXPECT_EQ(int(p.data[i]), int(c.bytes[i])) << send << ", byte " << i;
        }
        // Fewer than two arguments: nothing is touched.
        midiPacketList = {};
        // No send above makes a length of 99, so any write to the packet would show.
        midiPacketList.packet[0].length = 99;
        Obj one = int2obj(144);
        primSendMIDI(1, &one);
        primSendMIDI(0, nullptr);
        EXPECT_EQ(midiPacketList.packet[0].length, 99) << "a send of one argument changed the packet";
        EXPECT_EQ(midiPacketList.packetCount, 0) << "a send of one argument changed the packet";
        EXPECT_FALSE(errorFlag) << "sendMIDI failed";
    });
}

TEST(FFT, ABadElementFailsAndTheAnswerIsStillMade) {
    runIsolated([] {
        stopFlag = 0;
        errorFlag = 0;
        // Fields count from 1, and element 2 is left unset: it is the bad element.
        Obj samples = newArray(4);
        FIELD(samples, 1) = int2obj(1);
        FIELD(samples, 3) = int2obj(3);
        FIELD(samples, 4) = int2obj(4);
        Obj result = primFft(1, &samples);
        EXPECT_TRUE(errorFlag && stopFlag) << "no failure for nil";
        ASSERT_TRUE(isArray(result) && objWords(result) == 3) << "no answer of three values";
        // The values are those of the samples 1, 0, 3, 4, with the bad element taken as zero. The
        // sum 8 divided by 8 is 1; the next term, -2 + 4i, has magnitude sqrt(20), and divided by
        // 4 that is sqrt(5) / 2; the last term, 1 - 0 + 3 - 4, is 0.
        const double expected[3] = {1.0, sqrt(5.0) / 2.0, 0.0};
        for (int i = 0; i < 3; i++) {
            Obj f = FIELD(result, i + 1);
            ASSERT_TRUE(isFloat(f)) << "magnitude " << i + 1;
            EXPECT_NEAR(evalFloat(f), expected[i], 1e-12) << "magnitude " << i + 1;
        }
    });
}
