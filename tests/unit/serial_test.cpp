// The serial-port primitives over a pseudo-terminal pair made by each test:
// the primitives open the terminal end by its path and the test plays the
// device on the other end. Checked: raw transfer both ways, reads that find
// nothing, the port table's IDs, the settings put back by a close, refused
// speeds and names, the ID checks with their failure texts, a full device
// and one that has gone away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "isolated.h"
#include "capture.h"
#include "media.h"

namespace {

// A pseudo-terminal pair: the test writes and reads the device side
// (master); the primitives open the terminal side by its path.
struct Pty {
    // The value -1 marks a side that is not open. The destructor skips it, so a test that closes a
    // side itself must put -1 back.
    int master = -1, slave = -1;
    std::string path;
    // A constructor cannot stop a test, so a failed openpty shows only as an empty path. Each test
    // asserts that the path is not empty before using the pair.
    Pty() {
        char name[256];
        // The terminal side stays open here as well as in the primitives. Settings can then be
        // read through slave before, during and after an open, and the terminal outlives a closed
        // port.
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // The assertion returns from send alone. A short write marks the test as failed, but the
    // caller carries on.
    void send(const std::string &bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What has come to the device side, waiting for at least n bytes.
    std::string receive(size_t n) const {
        std::string got;
        while (got.size() < n) {
            // The five seconds apply to each wait, not to the whole call. If too little arrives,
            // the loop ends and the short result fails the caller's comparison instead of hanging
            // the test.
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            char buf[4096];
            ssize_t k = read(master, buf, sizeof buf);
            if (k <= 0) break;
            // The whole chunk is kept even when it goes past n, so surplus bytes that arrived with
            // the expected ones also fail the comparison.
            got.append(buf, static_cast<size_t>(k));
        }
        return got;
    }
};

// Lengths come from the object rather than from a terminating NUL, so embedded NUL bytes survive.
// The marker text keeps a wrong type from looking like an empty result.
std::string bytesOf(Obj o) {
    if (isString(o)) return std::string(reinterpret_cast<char *>(objBytes(o)), stringBytes(o));
    if (isBinaryData(o)) return std::string(reinterpret_cast<char *>(objBytes(o)), binaryDataBytes(o));
    return "<not bytes>";
}

// This returns a value, so it can only use EXPECT. Callers that depend on the port check the ID
// themselves.
Obj openPort(const std::string &path, int baud) {
    Obj id = nilObj;
    std::string printed = run(primOpenSerialPort, {newString(path.c_str()), int2obj(baud)}, &id);
    EXPECT_EQ(printed, "");
    return id;
}

void closePort(Obj id) { EXPECT_EQ(run(primCloseSerialPort, {id}), ""); }

}  // namespace

TEST(SerialPort, TransfersRawBytesBothWays) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Obj id = openPort(pty.path, 115200);
    ASSERT_TRUE(isInt(id));

    // Starting from true means the nil below must have come from the primitive and is not a
    // leftover.
    Obj r = trueObj;
    EXPECT_EQ(run(primReadSerialPort, {id}, &r), "");
    EXPECT_EQ(r, nilObj) << "nothing waiting reads as nil";
    EXPECT_EQ(run(primReadSerialPort, {id, trueObj}, &r), "");
    EXPECT_EQ(r, nilObj);

    // Raw mode: line ends, control characters and NUL bytes pass unchanged.
    std::string bytes("ab\r\n\0\x03\x7f\xff", 8);
    // The explicit length 8 matters: without it the string would end at the NUL, after 4 bytes. A
    // terminal in its usual mode could turn the carriage return into a newline, and treat 0x03 as
    // interrupt and 0x7f as erase.
    pty.send(bytes);
    EXPECT_EQ(run(primReadSerialPort, {id, trueObj}, &r), "");
    ASSERT_TRUE(isBinaryData(r));
    EXPECT_EQ(bytesOf(r), bytes);
    EXPECT_EQ(run(primReadSerialPort, {id}, &r), "");
    EXPECT_EQ(r, nilObj) << "a read takes everything that was waiting";

    // Only exactly true asks for a BinaryData.
    for (Obj flag : {falseObj, nilObj, int2obj(1)}) {
        // Each read empties the port, so every flag value needs bytes of its own.
        pty.send("hello");
        EXPECT_EQ(run(primReadSerialPort, {id, flag}, &r), "");
        ASSERT_TRUE(isString(r));
        EXPECT_EQ(bytesOf(r), "hello");
    }

    EXPECT_EQ(run(primWriteSerialPort, {id, newString("abc")}, &r), "");
    EXPECT_EQ(r, int2obj(3));
    EXPECT_EQ(pty.receive(3), "abc");
    Obj data = newBinaryData(4);
    memcpy(objBytes(data), "\n\0\r\xff", 4);
    EXPECT_EQ(run(primWriteSerialPort, {id, data}, &r), "");
    EXPECT_EQ(r, int2obj(4));
    EXPECT_EQ(pty.receive(4), std::string("\n\0\r\xff", 4));
    // An empty write succeeds with 0, the same answer that a full device gives.
    EXPECT_EQ(run(primWriteSerialPort, {id, newString("")}, &r), "");
    EXPECT_EQ(r, int2obj(0));
    closePort(id);
}

TEST(SerialPort, OpensRawAtTheSpeedAndCloseRestoresTheSettings) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    struct termios before;
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // These settings are deliberately unlike the ones an open applies: line mode and echo on, VMIN
    // 1 and 2400 baud. A close that restored nothing would therefore be noticed.
    before.c_lflag |= ICANON | ECHO;
    before.c_cc[VMIN] = 1;
    cfsetspeed(&before, B2400);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
    // The settings are read back because the driver may adjust what it was given. The final
    // comparison needs what the terminal really held.
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

    Obj id = openPort(pty.path, 57600);
    ASSERT_TRUE(isInt(id));
    struct termios during;
    // Both descriptors refer to one terminal, so slave shows the settings that the primitive made
    // through its own.
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_NE(during.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(during.c_cflag & CRTSCTS, 0u);
    // With VMIN and VTIME both 0, a read returns at once with whatever is there, which is why an
    // idle port can answer nil without blocking.
    EXPECT_EQ(during.c_cc[VMIN], 0);
    EXPECT_EQ(during.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B57600));
    EXPECT_EQ(cfgetispeed(&during), static_cast<speed_t>(B57600));

    closePort(id);
    struct termios after;
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400));

    // The closed ID no longer names a port.
    EXPECT_EQ(run(primReadSerialPort, {id}), "Serial port not open\n");
}

TEST(SerialPort, GivesOutTheLowestFreeIDAndAtMost32) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Obj first = openPort(pty.path, 9600);
    Obj second = openPort(pty.path, 9600);
    EXPECT_EQ(first, int2obj(1));
    EXPECT_EQ(second, int2obj(2));
    closePort(first);
    // ID 2 is still held while 1 is free, so an answer of 1 shows that the gap is reused rather
    // than the numbering continuing at 3.
    EXPECT_EQ(openPort(pty.path, 9600), int2obj(1)) << "a reopened device gets an ID of its own";

    std::vector<Obj> ids = {int2obj(1), second};
    for (int i = 3; i <= 32; i++) {
        Obj id = openPort(pty.path, 9600);
        EXPECT_EQ(id, int2obj(i));
        ids.push_back(id);
    }
    // All 32 slots are taken now. The refused 33rd open must leave this count unchanged.
    int descriptors = openDescriptors();
    Obj r = int2obj(0);
    EXPECT_EQ(run(primOpenSerialPort, {newString(pty.path.c_str()), int2obj(9600)}, &r),
              "All serial port entries are in use\n");
    EXPECT_EQ(r, nilObj);
    EXPECT_EQ(openDescriptors(), descriptors);
    // The port table outlasts a test within the process, and other tests expect their first open
    // to give ID 1, so all the slots must be freed.
    for (Obj id : ids) closePort(id);
}

TEST(SerialPort, RefusesBadSpeedsAndNamesWithoutTakingASlot) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    // A regular file exists and can be opened but has no terminal settings, so this case differs
    // from a missing path: a descriptor may already exist when the refusal comes.
    std::string notATerminal = std::string(QO_BINARY_DIR) + "/serial-not-a-terminal.txt";
    FILE *f = fopen(notATerminal.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("plain file\n", f);
    fclose(f);

    struct Case {
        Obj name, baud;
        const char *printed;
    };
    const Case cases[] = {
        // Rates the terminal interface lacks, and speed codes passed as numbers.
        {newString(pty.path.c_str()), int2obj(12345), "Could not open serial port\n"},
        {newString(pty.path.c_str()), int2obj(0), "Could not open serial port\n"},
        {newString(pty.path.c_str()), int2obj(-9600), "Could not open serial port\n"},
        {newString(pty.path.c_str()), int2obj(static_cast<int>(B57600)), "Could not open serial port\n"},
        {newString(pty.path.c_str()), newFloat(9600.0), "Serial port baud rate must be an integer\n"},
        {newString(pty.path.c_str()), newString("9600"), "Serial port baud rate must be an integer\n"},
        {newString(pty.path.c_str()), nilObj, "Serial port baud rate must be an integer\n"},
        {int2obj(42), int2obj(9600), "Serial port name must be a string\n"},
        {nilObj, int2obj(9600), "Serial port name must be a string\n"},
        {newBinaryData(4), int2obj(9600), "Serial port name must be a string\n"},
        {newString("/nonexistent/tty0"), int2obj(9600), "Could not open serial port\n"},
        {newString(""), int2obj(9600), "Could not open serial port\n"},
        {newString(notATerminal.c_str()), int2obj(9600), "Could not open serial port\n"},
    };
    int descriptors = openDescriptors();
    for (const Case &c : cases) {
        Obj r = int2obj(0);
        EXPECT_EQ(run(primOpenSerialPort, {c.name, c.baud}, &r), c.printed);
        EXPECT_EQ(r, nilObj);
        // A refusal raises both flags as well as printing its text and answering nil.
        EXPECT_TRUE(stopFlag && errorFlag);
    }
    EXPECT_EQ(openDescriptors(), descriptors) << "no descriptor is left open";
    EXPECT_EQ(run(primOpenSerialPort, {newString(pty.path.c_str())}), "Not enough arguments\n");
    Obj id = openPort(pty.path, 9600);
    EXPECT_EQ(id, int2obj(1)) << "no failed open took a slot";
    closePort(id);
    unlink(notATerminal.c_str());
}

TEST(SerialPort, ChecksPortIDs) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Obj id = openPort(pty.path, 9600);
    ASSERT_EQ(id, int2obj(1));
    const char *notOpen = "Serial port not open\n";
    // For reads and writes an ID out of range prints two lines: 33 gives the range message and
    // then the not-open one. IDs 0 and 32 pass the range check and print only the second.
    const std::string badID = std::string("Bad serial port ID\n") + notOpen;
    struct Case {
        Obj portID;
        std::string printed;
    };
    const Case cases[] = {
        {int2obj(0), notOpen},        {int2obj(2), notOpen},
        {int2obj(32), notOpen},       {int2obj(33), badID},
        {int2obj(-1), badID},         {newString("1"), "Serial port ID must be an integer\n"},
        {nilObj, "Serial port ID must be an integer\n"}, {newFloat(1.0), "Serial port ID must be an integer\n"},
    };
    for (const Case &c : cases) {
        Obj r = int2obj(7);
        EXPECT_EQ(run(primReadSerialPort, {c.portID, trueObj}, &r), c.printed);
        EXPECT_EQ(r, nilObj);
        r = int2obj(7);
        EXPECT_EQ(run(primWriteSerialPort, {c.portID, newString("x")}, &r), c.printed);
        EXPECT_EQ(r, nilObj);
    }
    // The ID is checked before the data.
    EXPECT_EQ(run(primWriteSerialPort, {int2obj(5), nilObj}), notOpen);
    // The port is open here, so the ID check passes and the type of the data alone causes the
    // refusal.
    for (Obj data : {nilObj, int2obj(3), newArray(2)})
        EXPECT_EQ(run(primWriteSerialPort, {id, data}), "Can only write a String or BinaryData to a serial port\n");

    // Closing checks the range only; closing a free slot does nothing.
    EXPECT_EQ(run(primCloseSerialPort, {int2obj(33)}), "Bad serial port ID\n");
    EXPECT_EQ(run(primCloseSerialPort, {int2obj(-1)}), "Bad serial port ID\n");
    EXPECT_EQ(run(primCloseSerialPort, {newString("1")}), "Serial port ID must be an integer\n");
    Obj r = int2obj(7);
    // ID 5 is in range but free, so the close answers nil with no message and no stop, whereas a
    // read or write on it would fail.
    EXPECT_EQ(run(primCloseSerialPort, {int2obj(5)}, &r), "");
    EXPECT_EQ(r, nilObj);
    EXPECT_FALSE(stopFlag);
    EXPECT_EQ(run(primCloseSerialPort, {int2obj(0)}), "");

    EXPECT_EQ(run(primReadSerialPort, {}), "Not enough arguments\n");
    EXPECT_EQ(run(primCloseSerialPort, {}), "Not enough arguments\n");
    EXPECT_EQ(run(primWriteSerialPort, {id}), "Not enough arguments\n");
    closePort(id);
}

TEST(SerialPort, FullDeviceTakesNothingAndAGoneDeviceFails) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Obj id = openPort(pty.path, 9600);
    ASSERT_TRUE(isInt(id));

    // Nobody reads the device side: writes are taken until the buffer is
    // full, then answer 0 without waiting.
    Obj block = newBinaryData(10000);
    Obj r = nilObj;
    int total = 0, rounds = 0;
    // A write may take only part of the block, so the loop adds up the answers until one is 0. The
    // limit of 10000 rounds ends the loop if the device never fills, and the check after it then
    // fails.
    do {
        EXPECT_EQ(run(primWriteSerialPort, {id, block}, &r), "");
        ASSERT_TRUE(isInt(r));
        total += obj2intRaw(r);
    } while (r != int2obj(0) && ++rounds < 10000);
    EXPECT_EQ(r, int2obj(0));
    // A positive total shows that the final 0 came from a device that had filled up, not from one
    // that never took anything.
    EXPECT_GT(total, 0);

    // The device side closes: the terminal is hung up, which a read sees as
    // nothing waiting and a write reports as an error of the device.
    close(pty.master);
    // This keeps the destructor from closing the same number again, which could by then belong to
    // another descriptor.
    pty.master = -1;
    r = trueObj;
    EXPECT_EQ(run(primReadSerialPort, {id}, &r), "");
    EXPECT_EQ(r, nilObj);
    EXPECT_EQ(run(primWriteSerialPort, {id, newString("x")}, &r), "Serial port write error\n");
    EXPECT_EQ(r, nilObj);
    // Closing must stay silent even though the terminal has been hung up, and it still frees the
    // slot for later tests.
    closePort(id);
}

TEST(SerialPort, LowMemoryFailsBeforeTakingTheBytes) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    Obj id = openPort(pty.path, 9600);
    ASSERT_TRUE(isInt(id));
    pty.send("kept");
    Obj *end = memEnd;
    // Pulling in the end of the heap leaves 6000 words, far more than four bytes need. The read
    // still has to refuse, because it checks for room before it takes anything from the device.
    memEnd = freeStart + 6000;
    Obj r = trueObj;
    std::string printed = run(primReadSerialPort, {id}, &r);
    // The limit is shared by all allocation, so it goes back before any check and before the
    // second read, which needs the room.
    memEnd = end;
    EXPECT_EQ(printed, "Insufficient memory\n");
    EXPECT_EQ(r, nilObj);
    EXPECT_EQ(run(primReadSerialPort, {id}, &r), "");
    EXPECT_EQ(bytesOf(r), "kept") << "the bytes wait for the next read";
    closePort(id);
}
