// The networking primitives: IPv4 TCP clients and servers over BSD sockets.
// A socket handle is an ExternalReference whose handle slot holds the file
// descriptor (-1 once closed) and whose finalizer slot holds finalizeSocket,
// which is also how a primitive knows the reference is a socket; the
// collector closes a socket whose handle dies unclosed. Every socket is made
// non-blocking as soon as it exists, so reads, accepts, writes and status
// tests never stall the interpreter and language code polls; only the
// client's connect waits, until the connection is made or refused. The
// broken-pipe signal is ignored for the whole process (and every send says
// so as well), so writing to a connection whose peer has gone reports an
// error instead of ending the process. A cloned handle has its descriptor
// slot cleared to 0, which reads as closed: descriptor 0 is never stored in
// a handle, so a clone can never reach the socket it was copied from.
#include "media.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

constexpr int SocketReadSize = 10000;
constexpr uintptr_t ClosedSocket = static_cast<uintptr_t>(-1);

static bool isSocketHandle(Obj ref) { return isExtRef(ref) && extRefFinalizer(ref) == finalizeSocket; }

// The open descriptor of a socket handle, or -1 when it is closed.
static int socketFd(Obj ref) {
    uintptr_t h = extRefHandle(ref);
    if (h == 0 || h > static_cast<uintptr_t>(INT_MAX)) return -1;
    return static_cast<int>(h);
}

static void closeFd(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// Shuts down and closes the socket of a handle, which then reads as closed.
// Touches nothing but the handle itself, so the collector may call it.
void finalizeSocket(Obj ref) {
    if (!isSocketHandle(ref)) return;
    int fd = socketFd(ref);
    if (fd < 0) return;
    closeFd(fd);
    setExtRefHandle(ref, ClosedSocket);
}

// Makes a new descriptor ready for use by the primitives: the broken-pipe
// signal ignored, non-blocking, and never descriptor 0 (which a handle's
// clone holds). Answers the descriptor to use, or -1 after closing fd.
static int setUpSocket(int fd) {
    signal(SIGPIPE, SIG_IGN);
    if (fd == 0) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (moved < 0) return -1;
        fd = moved;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

static void noDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

static Obj newSocketHandle(int fd) { return newExternalReference(static_cast<uintptr_t>(fd), finalizeSocket); }

// Whether argument i is a socket handle, reporting "Invalid socket" when it
// is not; *fd gets its descriptor, -1 when it is closed.
static bool socketArg(Obj args[], int i, int *fd) {
    if (!isSocketHandle(args[i])) {
        primFailed("Invalid socket");
        return false;
    }
    *fd = socketFd(args[i]);
    return true;
}

// Connects a blocking socket, waiting until the connection is made or
// refused. A signal that interrupts the wait (the profiling clock ticks
// often) does not abandon the connection: the wait goes on until the outcome
// is known, unless the user interrupted the script.
static bool connectAndWait(int fd, const struct sockaddr_in *address) {
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(address), sizeof *address) == 0) return true;
    if (errno != EINTR && errno != EINPROGRESS && errno != EALREADY) return false;
    struct pollfd p = {fd, POLLOUT, 0};
    for (;;) {
        if (interruptPending || stopFlag) return false;
        int ready = poll(&p, 1, 100);
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
}

Obj primOpenClientSocket(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("Host name must be a string");
    if (!isInt(args[1])) return primFailed("Port number must be an integer");

    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(obj2str(args[0]), nullptr, &hints, &found) != 0 || !found) {
        if (found) freeaddrinfo(found);
        return primFailed("Unknown host");
    }
    struct sockaddr_in address = {};
    bool haveAddress = false;
    for (struct addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof address) {
            memcpy(&address, a->ai_addr, sizeof address);
            haveAddress = true;
            break;
        }
    }
    freeaddrinfo(found);
    if (!haveAddress) return primFailed("Unknown host");
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(obj2intRaw(args[1]) & 0xFFFF));

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return primFailed("Could not connect to that port on that host");
    if (!connectAndWait(fd, &address)) {
        close(fd);
        // A user interrupt has already given its own reason to stop.
        if (interruptPending) return nilObj;
        return primFailed("Could not connect to that port on that host");
    }
    fd = setUpSocket(fd);
    if (fd < 0) return primFailed("Could not connect to that port on that host");
    noDelay(fd);
    return newSocketHandle(fd);
}

Obj primOpenServerSocket(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isInt(args[0])) return primFailed("Port number must be an integer");

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) fd = setUpSocket(fd);
    if (fd < 0) return primFailed("Could not create a socket");
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(obj2intRaw(args[0]) & 0xFFFF));
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        closeFd(fd);
        return primFailed("Could not bind server socket; port may be in use");
    }
    listen(fd, 10);
    return newSocketHandle(fd);
}

Obj primAcceptConnection(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    int serverFd;
    if (!socketArg(args, 0, &serverFd)) return nilObj;
    if (serverFd < 0) return nilObj;
    int fd = accept4(serverFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nilObj;
    fd = setUpSocket(fd);
    if (fd < 0) return nilObj;
    noDelay(fd);
    return newSocketHandle(fd);
}

Obj primRemoteAddress(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    int fd;
    if (!socketArg(args, 0, &fd)) return nilObj;
    if (fd < 0) return nilObj;
    struct sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    char text[INET_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &length) == 0 && peer.sin_family == AF_INET) {
        if (!inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) text[0] = 0;
    }
    return newString(text);
}

Obj primReadSocket(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    int fd;
    if (!socketArg(args, 0, &fd)) return nilObj;
    if (fd < 0) return nilObj;
    bool isBinary = nargs > 1 && args[1] == trueObj;

    // Room for the largest answer is asked for before receiving, so bytes
    // taken from the connection are never dropped for want of memory.
    if (!canAllocate((SocketReadSize + 3) / 4 + 1)) return outOfMemoryFailure();
    uint8_t buffer[SocketReadSize];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    int count = n > 0 ? static_cast<int>(n) : 0;
    Obj result = isBinary ? newBinaryData(count) : allocateString(count);
    if (count > 0) memcpy(objBytes(result), buffer, static_cast<size_t>(count));
    return result;
}

Obj primWriteSocket(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    int fd;
    if (!socketArg(args, 0, &fd)) return nilObj;
    if (fd < 0) return nilObj;

    const void *bytes;
    size_t count;
    if (isString(args[1])) {
        bytes = obj2str(args[1]);
        count = strlen(obj2str(args[1]));
    } else if (isBinaryData(args[1])) {
        bytes = objBytes(args[1]);
        count = static_cast<size_t>(binaryDataBytes(args[1]));
    } else {
        return int2obj(0);
    }
    if (count == 0) return int2obj(0);

    ssize_t sent = send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return int2obj(static_cast<int>(sent));
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return int2obj(0);
    int error = errno;
    printf("write error %s (%d); socket closed\n", strerror(error), error);
    finalizeSocket(args[0]);
    return int2obj(-1);
}

Obj primCloseSocket(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    int fd;
    if (!socketArg(args, 0, &fd)) return nilObj;
    finalizeSocket(args[0]);
    return nilObj;
}

Obj primSocketStatus(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    int fd;
    if (!socketArg(args, 0, &fd)) return nilObj;
    if (fd < 0) return nilObj;
    uint8_t byte;
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return trueObj;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return trueObj;
    return nilObj;
}
