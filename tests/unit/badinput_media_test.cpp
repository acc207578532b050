// The robustness sweep of the media and device primitive tables (graphics,
// vector paths, JPEG, text and fonts, sockets, sound, serial ports): every
// function row is called directly with the awkward values of badinput.h and
// some of this sweep's own that reach further into the primitives (valid
// bitmaps, empty ones and one too wide for the libraries, live and destroyed
// textures, a colour, good and broken paths, JPEG data whole and cut short,
// WAV files good and bad, listening, connected and closed sockets, an open
// serial port on a pseudo-terminal of the sweep's own), and the heap is
// checked after each call. The rows that take a bitmap, texture, path or
// live socket first are also led past their first checks with those, the
// later arguments swept. Everything runs headless (the dummy video and audio
// drivers), inside a temporary working directory, with an executable search
// path that finds no program, so speech starts nothing. What would wait or
// reach outside the machine is left out: a client connection to any host but
// '' and the loopback address, a server socket on a fixed port, a start of
// audio input that would open the device; starting speech, sending MIDI and
// opening the audio output are sampled, each call being costly. The graphics
// rows run first without a window, then again with one; the window, the
// audio output and input, every serial port and every speech child are
// closed at the end, and each socket or texture a call makes is closed at
// once.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "badinput.h"
#include "isolated.h"
#include "libraries.h"
#include "media.h"

namespace {

constexpr int MediaValueCount = 22;
constexpr int AllValueCount = ValueCount + MediaValueCount;
static_assert(AllValueCount <= MaxValues);

const char *const mediaValueNames[] = {
    "bitmap 4x3", "texture 4x3", "texture reference", "destroyed texture", "colour", "path", "broken path",
    "JPEG data", "JPEG cut short", "8 Floats", "'sweep16.wav'", "'sweep8.wav'", "'broken.wav'", "'127.0.0.1'",
    "listening socket", "connected socket", "closed socket", "serial port", "pseudo-terminal name",
    "bitmap 0x0", "bitmap 0x5", "bitmap 65600x1"};
static_assert(sizeof mediaValueNames / sizeof mediaValueNames[0] == MediaValueCount);

// The awkward values' names, then this sweep's own.
const char *allValueNames[AllValueCount];

// The sweep's fixtures, made once: the pseudo-terminal behind the serial
// port value and the JPEG data of the valid bitmap.
int ptyMaster = -1;
std::string ptyName;
std::string jpegBytes;

Obj arrayOf(std::initializer_list<Obj> items) {
    Obj a = newArray(static_cast<int>(items.size()));
    int i = 1;
    for (Obj item : items) FIELD(a, i++) = item;
    return a;
}

// A valid bitmap of width x height pixels, some opaque and some not (a
// large one stays transparent: filling it would cost more than the calls).
Obj validBitmap(int width = 4, int height = 3) {
    Obj pixels = newBinaryData(4 * width * height);
    if (pixels == nilObj) {
        ADD_FAILURE() << "the object memory is full";
        return nilObj;
    }
    for (int i = 0; i < width * height && i < 64; i++)
        objBody(pixels)[i] = 0x11223344u * static_cast<uint32_t>(i) | (i % 3 ? 0xFF000000u : 0);
    Obj bitmap = newArray(4);
    FIELD(bitmap, Bitmap_width) = int2obj(width);
    FIELD(bitmap, Bitmap_height) = int2obj(height);
    FIELD(bitmap, Bitmap_pixelData) = pixels;
    return bitmap;
}

// A texture reference: a live 4 x 3 texture while the window is open, else
// a destroyed one.
Obj textureReference() {
    if (renderer) {
        Obj size[2] = {int2obj(4), int2obj(3)};
        Obj ref = primCreateTexture(2, size);
        if (isExtRef(ref)) return ref;
    }
    return newExternalReference(0, finalizeTexture);
}

Obj binaryOf(const std::string &bytes) {
    Obj data = newBinaryData(static_cast<int>(bytes.size()));
    memcpy(objBytes(data), bytes.data(), bytes.size());
    return data;
}

Obj newSocket(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return newExternalReference(static_cast<uintptr_t>(fd), finalizeSocket);
}

// A socket listening on a free loopback port, with one connection waiting
// whose client has already gone.
Obj listeningSocket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot make a listening socket";
        if (fd >= 0) close(fd);
        return nilObj;
    }
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client >= 0) {
        if (connect(client, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot connect to the listening socket";
        close(client);
    }
    return newSocket(fd);
}

// One end of a connection with bytes waiting to be read and no peer left.
Obj connectedSocket() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ADD_FAILURE() << "cannot make a socket pair";
        return nilObj;
    }
    ssize_t ignored = write(fds[1], "hello\n\xff", 7);
    (void)ignored;
    close(fds[1]);
    return newSocket(fds[0]);
}

// The serial port value: the pseudo-terminal opened as a port (its master
// holding bytes to read), or nil when no port entry is free.
Obj serialPort() {
    Obj args[2] = {newString(ptyName.c_str()), int2obj(9600)};
    Obj id = primOpenSerialPort(2, args);
    ssize_t ignored = write(ptyMaster, "abc", 3);
    (void)ignored;
    return id;
}

Obj makeMediaValue(int which) {
    if (which < ValueCount) return makeValue(which);
    switch (which - ValueCount) {
        case 0: return validBitmap();
        case 1: {
            Obj ref = textureReference();
            return arrayOf({int2obj(4), int2obj(3), ref});
        }
        case 2: return textureReference();
        case 3: return arrayOf({int2obj(4), int2obj(3), newExternalReference(0, finalizeTexture)});
        case 4: return arrayOf({int2obj(10), int2obj(200), int2obj(30), int2obj(128)});
        case 5: {
            Obj path = newArray(19);
            const char *commands[] = {"M", "L", "C", "B", "Z"};
            int at[] = {1, 4, 7, 12, 19};
            for (int i = 0; i < 5; i++) {
                Obj command = newString(commands[i]);
                FIELD(path, at[i]) = command;
            }
            for (int i = 1; i <= 19; i++)
                if (FIELD(path, i) == nilObj) FIELD(path, i) = int2obj(i % 4);
            return path;
        }
        case 6: {
            Obj m = newString("M"), l = newString("L"), q = newString("?");
            Obj f = newFloat(NAN);
            return arrayOf({m, int2obj(1), f, l, int2obj(2), q, l});
        }
        case 7: return binaryOf(jpegBytes);
        case 8: return binaryOf(jpegBytes.substr(0, jpegBytes.size() / 2));
        case 9: {
            Obj floats = newArray(8);
            for (int i = 1; i <= 8; i++) {
                Obj f = newFloat(i % 2 ? 0.5 * i : -1e300);
                FIELD(floats, i) = f;
            }
            return floats;
        }
        case 10: return newString("sweep16.wav");
        case 11: return newString("sweep8.wav");
        case 12: return newString("broken.wav");
        case 13: return newString("127.0.0.1");
        case 14: return listeningSocket();
        case 15: return connectedSocket();
        case 16: return newExternalReference(static_cast<uintptr_t>(-1), finalizeSocket);
        case 17: return serialPort();
        case 18: return newString(ptyName.c_str());
        case 19: return validBitmap(0, 0);
        case 20: return validBitmap(0, 5);
        case 21: return validBitmap(65600, 1);  // wider than cairo's surfaces and JPEG images
    }
    ADD_FAILURE() << "no media value " << which;
    return nilObj;
}

const ValueTable mediaValues = {AllValueCount, allValueNames, makeMediaValue};

// Client connections only to '' (which no host-name service is asked about)
// and the loopback address; server sockets only on a port of the system's
// choosing; audio input only where the arguments fail before the device.
bool leaveOut(const char *name, int nargs, const Obj args[]) {
    if (strcmp(name, "openClientSocket") == 0)
        return nargs >= 1 && isString(args[0]) && strcmp(obj2str(args[0]), "") != 0 &&
               strcmp(obj2str(args[0]), "127.0.0.1") != 0;
    if (strcmp(name, "openServerSocket") == 0) return nargs >= 1 && isInt(args[0]) && args[0] != int2obj(0);
    if (strcmp(name, "startAudioInput") == 0) return !(nargs >= 2 && isInt(args[1]));
    // The output device takes a block's time to close: only the buffer
    // sizes that are read are tried, in stereo only at the ends of the range.
    if (strcmp(name, "openAudio") == 0)
        return nargs >= 1 && (!isInt(args[0]) || (nargs >= 2 && obj2intRaw(args[0]) != MinSmallInt &&
                                                   args[0] != int2obj(1)));
    return false;
}

// Closes what a call answered and what its values opened: sockets and
// textures, every serial port, and what the ports wrote.
void closeHandle(Obj handle) {
    if (isArray(handle) && objWords(handle) >= 3) handle = FIELD(handle, 3);  // a texture's reference
    if (!isExtRef(handle)) return;
    if (extRefFinalizer(handle) == finalizeSocket) finalizeSocket(handle);
    if (extRefFinalizer(handle) == finalizeTexture) primDestroyTexture(1, &handle);
}

void tidy(int nargs, Obj args[], Obj result) {
    closeHandle(result);
    for (int i = 0; i < nargs; i++) closeHandle(args[i]);
    for (int id = 1; id <= 32; id++) {
        Obj arg = int2obj(id);
        primCloseSerialPort(1, &arg);
    }
    char drain[4096];
    while (read(ptyMaster, drain, sizeof drain) > 0) {
    }
    stopFlag = 0;
    errorFlag = 0;
}

void writeFile(const char *name, const std::string &bytes) {
    FILE *f = fopen(name, "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string le(uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A WAV file: the header for channels and bits per sample, then the data.
std::string wav(int channels, int bits, const std::string &data) {
    int rate = 22050, block = channels * bits / 8;
    return "RIFF" + le(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
           le(static_cast<uint32_t>(channels), 2) + le(static_cast<uint32_t>(rate), 4) +
           le(static_cast<uint32_t>(rate * block), 4) + le(static_cast<uint32_t>(block), 2) +
           le(static_cast<uint32_t>(bits), 2) + "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
}

// The fixtures in the working directory, the pseudo-terminal and the JPEG
// data; an empty problem text when all are there.
std::string makeFixtures() {
    writeFile("sweep16.wav", wav(1, 16, std::string("\x01\x00\xff\x7f\x00\x80\x10\x10\x33", 9)));
    writeFile("sweep8.wav", wav(2, 8, "\x00\x80\xff\x7f\x01"));
    std::string broken = wav(1, 16, "\x01\x02");
    broken[40] = '\x7f';  // a data size far beyond the file
    writeFile("broken.wav", broken.substr(0, 30) + broken.substr(34));
    ptyMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ptyMaster < 0 || grantpt(ptyMaster) != 0 || unlockpt(ptyMaster) != 0 || !ptsname(ptyMaster))
        return "cannot make a pseudo-terminal";
    ptyName = ptsname(ptyMaster);
    fcntl(ptyMaster, F_SETFL, O_NONBLOCK);
    Obj bitmap = validBitmap();
    Obj data = primJPEGEncode(1, &bitmap);
    if (!isBinaryData(data)) return "cannot encode the JPEG fixture";
    jpegBytes.assign(reinterpret_cast<const char *>(objBytes(data)), static_cast<size_t>(binaryDataBytes(data)));
    return "";
}

// Closes the window, the audio output and input, every serial port and
// every speech child, so nothing of the sweep outlives it.
void closeEverything() {
    primCloseWindow(0, nullptr);
    primCloseAudio(0, nullptr);
    primStopAudioInput(0, nullptr);
    tidy(0, nullptr, nilObj);
    close(ptyMaster);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
}

// The leading arguments that get a primitive past its first checks (a
// bitmap, a texture, a colour, a path, a live socket...), for the rows that
// take more than them: after each lead, every value in each later position
// (the others 1), every pair of edge numbers in every two of them, and random
// numbers and values in all of them (400 tries, QO_BADINPUT_DEEP=1: 20000).
struct Lead {
    const char *row;
    int count;  // the arguments the primitive reads
    std::vector<std::vector<const char *>> leads;
};

const std::vector<Lead> &leads() {
    static const std::vector<Lead> table = {
        {"clearBuffer", 1, {{}}},
        {"showTexture", 11, {{"nil", "texture 4x3"}, {"texture 4x3", "texture 4x3"}, {"nil", "bitmap 4x3"}}},
        {"readTexture", 2, {{"bitmap 4x3"}, {"bitmap 0x5"}, {"bitmap 65600x1"}}},
        {"updateTexture", 2, {{"texture 4x3"}}},
        {"createTexture", 3, {{}}},
        {"fillRect", 7, {{"nil", "colour"}, {"bitmap 4x3", "colour"}, {"texture 4x3", "colour"},
                         {"bitmap 65600x1", "colour"}}},
        {"drawBitmap", 7, {{"nil", "bitmap 4x3"}, {"bitmap 4x3", "bitmap 4x3"}, {"texture 4x3", "bitmap 4x3"},
                           {"bitmap 4x3", "bitmap 65600x1"}, {"bitmap 65600x1", "bitmap 4x3"}}},
        {"drawLineOnBitmap", 8, {{"bitmap 4x3"}, {"bitmap 65600x1"}}},
        {"interpolatedPixel", 4, {{"bitmap 4x3"}, {"bitmap 0x5"}}},
        {"bitmapsTouch", 3, {{"bitmap 4x3", "bitmap 4x3"}, {"bitmap 4x3", "bitmap 65600x1"}}},
        {"cairoFill", 3, {{"bitmap 4x3"}, {"bitmap 4x3", "path"}, {"bitmap 65600x1", "path"}}},
        {"cairoStroke", 6, {{"bitmap 4x3", "path", "colour"}, {"bitmap 4x3", "broken path", "colour"},
                            {"bitmap 65600x1", "path", "colour"}}},
        {"jpegEncode", 2, {{"bitmap 4x3"}, {"bitmap 65600x1"}}},
        {"drawString", 5, {{"bitmap 4x3", "long String", "colour"}, {"bitmap 65600x1", "bad UTF-8", "colour"}}},
        {"setFont", 2, {{"''"}, {"bad UTF-8"}}},
        {"openClientSocket", 2, {{"'127.0.0.1'"}}},
        {"readSocket", 2, {{"connected socket"}}},
        {"writeSocket", 2, {{"connected socket"}}},
        {"writeSamples", 1, {{}}},
        {"fft", 1, {{}}},
        {"startSpeech", 3, {{"long String"}}},
        {"readSerialPort", 2, {{"serial port"}}},
        {"writeSerialPort", 2, {{"serial port"}}},
    };
    return table;
}

int valueNamed(const char *name) {
    for (int i = 0; i < AllValueCount; i++)
        if (strcmp(allValueNames[i], name) == 0) return i;
    ADD_FAILURE() << "no value " << name;
    return 0;
}

void sweepLeads(Sweep &sweep, const Row &row) {
    static const std::vector<int> numbers =
        indicesOf({"0", "1", "3", "7", "8", "-1", "1073741823", "-1073741824", "1.5", "NaN", "inf", "-inf",
                   "-0.0", "1e300", "nil", "true"});
    uint32_t state = 777;
    for (const Lead &lead : leads()) {
        if (strcmp(lead.row, row.name) != 0) continue;
        for (const std::vector<const char *> &names : lead.leads) {
            int picks[MaxArgs];
            int first = static_cast<int>(names.size());
            for (int i = 0; i < first; i++) picks[i] = valueNamed(names[i]);
            for (int k = first; k < lead.count; k++) {
                for (int i = first; i < lead.count; i++) picks[i] = valueNamed("1");
                for (int v = 0; v < AllValueCount; v++) {
                    picks[k] = v;
                    callOnce(sweep, row, lead.count, picks);
                }
            }
            // Every pair of edge numbers in every two later positions, the
            // others 0: coordinates and sizes at the ends of the range together.
            static const std::vector<int> edges =
                indicesOf({"0", "-1", "7", "1073741823", "-1073741824", "1e300", "NaN", "1.5"});
            for (int i = first; i < lead.count; i++)
                for (int j = i + 1; j < lead.count; j++)
                    for (int a : edges)
                        for (int b : edges) {
                            for (int k = first; k < lead.count; k++) picks[k] = valueNamed("0");
                            picks[i] = a;
                            picks[j] = b;
                            callOnce(sweep, row, lead.count, picks);
                        }
            static const int tries = getenv("QO_BADINPUT_DEEP") ? 20000 : 400;
            for (int r = 0; r < tries; r++) {
                int n = first + static_cast<int>(nextRandom(state) % (lead.count - first + 1));
                for (int i = first; i < n; i++)
                    picks[i] = nextRandom(state) % 4 ? numbers[nextRandom(state) % numbers.size()]
                                                     : static_cast<int>(nextRandom(state) % AllValueCount);
                callOnce(sweep, row, n, picks);
            }
        }
    }
}

std::vector<Row> rowsOf(const PrimitiveSet &set) {
    std::vector<Row> rows;
    for (int i = 0; i < set.count; i++)
        if (set.table[i].function) rows.push_back({set.table[i].name, set.table[i].function});
    return rows;
}

}  // namespace

TEST(BadInput, EveryMediaPrimitiveSurvivesAwkwardArguments) {
    // The media sets follow the core set in the registry, graphics first.
    std::vector<Row> graphics = rowsOf(primSets[1]), rest;
    for (int set = 2; set <= 7; set++) {
        std::vector<Row> rows = rowsOf(primSets[set]);
        rest.insert(rest.end(), rows.begin(), rows.end());
    }
    ASSERT_EQ(graphics.size() + rest.size(), 56u);

    char dirTemplate[] = "/tmp/qo-badmedia-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::string noPrograms = std::string(dirTemplate) + "/no-programs";
    ASSERT_EQ(mkdir(noPrograms.c_str(), 0700), 0);

    for (int i = 0; i < AllValueCount; i++)
        allValueNames[i] = i < ValueCount ? valueNames[i] : mediaValueNames[i - ValueCount];

    runIsolated([&]() {
        Sweep sweep;
        ASSERT_EQ(chdir(dirTemplate), 0) << "cannot enter the temporary directory";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("PATH", noPrograms.c_str(), 1);
        ASSERT_TRUE(loadMediaLibraries()) << "the media libraries cannot be opened";
        ASSERT_EQ(makeFixtures(), "");
        sweep.values = mediaValues;
        sweep.skip = leaveOut;
        sweep.tidy = tidy;
        startSweep(sweep);
        // The class that jpegDecode makes its bitmaps of, kept by an instance.
        const char *const bitmapFields[] = {"width", "height", "pixelData", "name"};
        sweepKeep() = newInstance(addClass(createClass("Bitmap", 4, bitmapFields)), 0);

        // Each call of these starts a process, a device or a window, or
        // lists every font: a sample of their arguments is enough. Those
        // that read no argument are called once per count.
        auto depthOf = [](const Row &row) {
            if (named(row.name, {"openAudio"})) return Depth::Few;
            if (named(row.name, {"openWindow", "startSpeech", "sendMIDI", "fontNames"})) return Depth::Sampled;
            if (named(row.name, {"closeWindow", "flipBuffer", "windowSize", "nextEvent", "getClipboard",
                                 "fontAscent", "fontDescent", "closeAudio", "msecsUntilSamplesNeeded",
                                 "samplesNeeded", "stopAudioInput", "readAudioInput"}))
                return Depth::Blind;
            return Depth::Full;
        };
        // Closing the audio output comes after the other sound rows, so
        // that they meet a device the sweep of openAudio left playing.
        // With the window open, the leads matter most: the rows themselves
        // get a sample.
        auto sweepAll = [&](const std::vector<Row> &rows, bool withWindowRows) {
            std::vector<Row> closers;
            for (const Row &row : rows) {
                if (!withWindowRows && named(row.name, {"openWindow", "closeWindow"})) continue;
                if (named(row.name, {"closeAudio"})) {
                    closers.push_back(row);
                    continue;
                }
                Depth depth = depthOf(row);
                sweepRows(sweep, {row}, renderer && depth == Depth::Full ? Depth::Sampled : depth);
                alarm(60);
                sweepLeads(sweep, row);
                alarm(0);
                if (sweep.problems > 200) return;
            }
            for (const Row &row : closers) sweepRows(sweep, {row}, depthOf(row));
        };
        // Without a window, then with one; opening and closing the window
        // (which resizes it, up to its largest) come last.
        sweepAll(graphics, false);
        sweepAll(rest, true);
        primOpenWindow(0, nullptr);
        if (!renderer) sweep.report("the window does not open");
        sweepAll(graphics, false);
        for (const Row &row : graphics)
            if (named(row.name, {"openWindow", "closeWindow"})) sweepRows(sweep, {row}, depthOf(row));
        closeEverything();
        EXPECT_GE(sweep.calls, 100000) << "too few calls made";
    });
    removeTree(dirTemplate);
}
