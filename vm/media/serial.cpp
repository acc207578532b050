// The serial-port primitives: a device path opened at a baud rate in raw mode
// through the terminal interface, read and written without ever waiting, and
// closed with the settings it had before we opened it put back. Ports are
// small integer IDs into one process-wide table (portHandle); ID 0 is a valid
// index that is never given out, so it always reads as not open. The
// descriptor stays non-blocking and VMIN/VTIME are 0, so a read answers at
// once with whatever has arrived and callers poll. A baud rate is looked up
// in our own table of the rates the terminal interface knows and passed on as
// its speed code, so a number that happens to equal a code is not mistaken
// for another rate, and a rate the interface lacks is refused instead of
// leaving the device at a speed nobody asked for.
#include "media.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

constexpr int MaxPortID = 32;
constexpr int SerialReadSize = 10000;

static int portHandle[MaxPortID + 1] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static struct termios originalSettings[MaxPortID + 1];

static Obj badPortIDFailure() { return primFailed("Serial port ID must be an integer"); }
static Obj portNotOpenFailure() { return primFailed("Serial port not open"); }

// The speed code of a baud rate, or B0 when the terminal interface has none.
static speed_t speedCode(int baudRate) {
    static const struct {
        int rate;
        speed_t code;
    } rates[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
        {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800},
#endif
#ifdef B500000
        {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
        {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
        {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
    };
    for (const auto &r : rates) {
        if (r.rate == baudRate) return r.code;
    }
    return B0;
}

// The descriptor of the port named by arg after the checks that reading and
// writing make, or -1 after reporting why there is none.
static int openPortFd(Obj arg) {
    if (!isInt(arg)) {
        badPortIDFailure();
        return -1;
    }
    int id = obj2intRaw(arg);
    if (id < 0 || id > MaxPortID) {
        primFailed("Bad serial port ID");
        portNotOpenFailure();
        return -1;
    }
    if (portHandle[id] < 0) {
        portNotOpenFailure();
        return -1;
    }
    return portHandle[id];
}

Obj primOpenSerialPort(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("Serial port name must be a string");
    if (!isInt(args[1])) return primFailed("Serial port baud rate must be an integer");

    int id = 1;
    while (id <= MaxPortID && portHandle[id] >= 0) id++;
    if (id > MaxPortID) return primFailed("All serial port entries are in use");

    speed_t speed = speedCode(obj2intRaw(args[1]));
    if (speed == B0) return primFailed("Could not open serial port");

    int fd = open(obj2str(args[0]), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return primFailed("Could not open serial port");
    if (tcgetattr(fd, &originalSettings[id]) != 0) {
        close(fd);
        return primFailed("Could not open serial port");
    }

    struct termios settings = originalSettings[id];
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    settings.c_cflag |= CLOCAL;
    cfsetspeed(&settings, speed);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    // A device may refuse some of the settings (a pseudo-terminal has no
    // hardware lines); it is still usable, so the result is not consulted.
    (void)tcsetattr(fd, TCSANOW, &settings);

    portHandle[id] = fd;
    return int2obj(id);
}

Obj primCloseSerialPort(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isInt(args[0])) return badPortIDFailure();
    int id = obj2intRaw(args[0]);
    if (id < 0 || id > MaxPortID) return primFailed("Bad serial port ID");
    int fd = portHandle[id];
    if (fd >= 0) {
        (void)tcsetattr(fd, TCSANOW, &originalSettings[id]);
        close(fd);
        portHandle[id] = -1;
    }
    return nilObj;
}

Obj primReadSerialPort(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    int fd = openPortFd(args[0]);
    if (fd < 0) return nilObj;
    bool binaryFlag = nargs > 1 && args[1] == trueObj;

    // Room for the largest answer is asked for before reading, so bytes taken
    // from the device are never dropped for want of memory.
    if (!canAllocate((SerialReadSize + 3) / 4 + 1)) return outOfMemoryFailure();
    uint8_t buffer[SerialReadSize];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
        // Nothing waiting on a non-blocking descriptor, or a signal arriving
        // first, is an empty read, not a fault of the device.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return nilObj;
        return primFailed("Serial port read error");
    }
    if (n == 0) return nilObj;

    int count = static_cast<int>(n);
    Obj result = binaryFlag ? newBinaryData(count) : allocateString(count);
    memcpy(objBytes(result), buffer, static_cast<size_t>(count));
    return result;
}

Obj primWriteSerialPort(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    int fd = openPortFd(args[0]);
    if (fd < 0) return nilObj;
    uint8_t *bytes;
    int count;
    if (!stringOrBinaryBytes(args[1], &bytes, &count))
        return primFailed("Can only write a String or BinaryData to a serial port");
    if (count == 0) return int2obj(0);

    ssize_t written = write(fd, bytes, static_cast<size_t>(count));
    if (written < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return int2obj(0);
        return primFailed("Serial port write error");
    }
    return int2obj(static_cast<int>(written));
}
