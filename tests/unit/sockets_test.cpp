// The socket primitives where a script cannot look: that failed opens leave
// no descriptor behind, that finalizeSocket closes a socket once and leaves
// closed handles and other references alone without reporting anything (it
// runs inside a collection), that a copied handle never reaches the socket
// of its original, that a read refused for want of memory leaves the bytes
// waiting, that no socket is stored as descriptor 0 (the value a copy holds)
// even when the standard input is closed, and that a connect interrupted by
// a stream of signals still completes. Loopback only.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "capture.h"
#include "isolated.h"
#include "media.h"

namespace {

bool isOpenFd(int fd) { return fcntl(fd, F_GETFD) != -1; }

int handleFd(Obj ref) { return static_cast<int>(static_cast<intptr_t>(extRefHandle(ref))); }

// A server socket of the primitives on a free loopback port: the port is
// found by binding port 0 and released just before the primitive takes it,
// retried should another process take it in between.
Obj openServer(int *port) {
    for (int attempt = 0; attempt < 20; attempt++) {
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            close(probe);
            continue;
        }
        close(probe);
        *port = ntohs(a.sin_port);
        Obj server = nilObj;
        if (run(primOpenServerSocket, {int2obj(*port)}, &server).empty() && server != nilObj) return server;
    }
    return nilObj;
}

}  // namespace

TEST(Sockets, FailedOpensLeaveNoDescriptorBehind) {
    int port = 0;
    Obj server = openServer(&port);
    ASSERT_NE(server, nilObj);
    int before = openDescriptors();
    Obj r = trueObj;
    EXPECT_EQ(run(primOpenServerSocket, {int2obj(port)}, &r), "Could not bind server socket; port may be in use\n");
    EXPECT_EQ(r, nilObj);
    EXPECT_EQ(openDescriptors(), before);
    run(primCloseSocket, {server});
    EXPECT_EQ(run(primOpenClientSocket, {newString("127.0.0.1"), int2obj(port)}, &r),
              "Could not connect to that port on that host\n");
    EXPECT_EQ(r, nilObj);
    EXPECT_EQ(run(primOpenClientSocket, {newString(""), int2obj(port)}, &r), "Unknown host\n");
    EXPECT_EQ(openDescriptors(), before - 1);
}

TEST(Sockets, FinalizerClosesOnceAndTouchesNothingElse) {
    int port = 0;
    Obj server = openServer(&port);
    ASSERT_NE(server, nilObj);
    int fd = handleFd(server);
    ASSERT_GT(fd, 0);
    EXPECT_TRUE(isOpenFd(fd));

    // A copy is tagged as a socket but holds no descriptor: it reads as closed.
    Obj copy = cloneObj(server);
    Obj r = trueObj;
    EXPECT_EQ(run(primSocketStatus, {copy}, &r), "");
    EXPECT_EQ(r, nilObj);
    EXPECT_EQ(run(primCloseSocket, {copy}), "");
    EXPECT_TRUE(isOpenFd(fd)) << "closing the copy left the original open";

    stopFlag = 0;
    errorFlag = 0;
    finalizeSocket(server);
    EXPECT_FALSE(isOpenFd(fd));
    EXPECT_EQ(handleFd(server), -1);
    // The same descriptor number, taken by something else, is not closed again.
    int other = dup(STDERR_FILENO);
    ASSERT_GE(other, 0);
    finalizeSocket(server);
    EXPECT_EQ(run(primCloseSocket, {server}), "");
    if (other == fd) {
        EXPECT_TRUE(isOpenFd(fd));
    }

    // Another kind of reference is left alone, silently.
    Obj stranger = newExternalReference(static_cast<uintptr_t>(other), nullptr);
    testing::internal::CaptureStdout();
    finalizeSocket(stranger);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(stopFlag);
    EXPECT_TRUE(isOpenFd(other));
    EXPECT_EQ(run(primCloseSocket, {stranger}), "Invalid socket\n");
    EXPECT_TRUE(isOpenFd(other));
    close(other);
}

TEST(Sockets, LowMemoryFailsBeforeTakingTheBytes) {
    int port = 0;
    Obj server = openServer(&port);
    ASSERT_NE(server, nilObj);
    Obj client = nilObj;
    ASSERT_EQ(run(primOpenClientSocket, {newString("127.0.0.1"), int2obj(port)}, &client), "");
    Obj conn = nilObj;
    for (int i = 0; i < 1000 && conn == nilObj; i++) {
        conn = primAcceptConnection(1, &server);
        if (conn == nilObj) usleep(1000);
    }
    ASSERT_NE(conn, nilObj);
    Obj args[2] = {client, newString("kept")};
    ASSERT_EQ(primWriteSocket(2, args), int2obj(4));

    Obj *end = memEnd;
    memEnd = freeStart + 6000;
    Obj r = trueObj;
    std::string printed = run(primReadSocket, {conn}, &r);
    memEnd = end;
    EXPECT_EQ(printed, "Insufficient memory\n");
    EXPECT_EQ(r, nilObj);
    std::string got;
    for (int i = 0; i < 1000 && got.size() < 4; i++) {
        ASSERT_EQ(run(primReadSocket, {conn}, &r), "");
        ASSERT_TRUE(isString(r));
        got += std::string(reinterpret_cast<char *>(objBytes(r)), stringBytes(r));
        if (got.size() < 4) usleep(1000);
    }
    EXPECT_EQ(got, "kept") << "the bytes wait for the next read";
    for (Obj s : {client, conn, server}) run(primCloseSocket, {s});
}

TEST(Sockets, NoSocketIsDescriptorZero) {
    runIsolated([]() {
        close(STDIN_FILENO);
        int port = 0;
        Obj server = openServer(&port);
        ASSERT_NE(server, nilObj) << "no server socket";
        EXPECT_NE(handleFd(server), 0) << "the server socket is descriptor 0";
        EXPECT_FALSE(isOpenFd(0)) << "descriptor 0 was left open";
        Obj client = nilObj;
        run(primOpenClientSocket, {newString("127.0.0.1"), int2obj(port)}, &client);
        ASSERT_NE(client, nilObj) << "no client socket";
        Obj conn = primAcceptConnection(1, &server);
        ASSERT_NE(conn, nilObj) << "no connection accepted";
        EXPECT_GT(handleFd(conn), 0) << "the accepted socket is descriptor 0";
        Obj args[2] = {client, newString("ping")};
        EXPECT_EQ(primWriteSocket(2, args), int2obj(4)) << "the client could not write";
    });
}

TEST(Sockets, ConnectWaitsThroughSignals) {
    runIsolated([]() {
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART: calls see EINTR
        struct itimerval every = {{0, 50}, {0, 50}};
        setitimer(ITIMER_REAL, &every, nullptr);
        int port = 0;
        Obj server = openServer(&port);
        ASSERT_NE(server, nilObj) << "no server socket";
        for (int i = 0; i < 200; i++) {
            Obj client = nilObj;
            std::string printed = run(primOpenClientSocket, {newString("127.0.0.1"), int2obj(port)}, &client);
            if (!printed.empty() || client == nilObj) {
                ADD_FAILURE() << "connect " << i << " failed: " << printed;
                break;
            }
            Obj conn = primAcceptConnection(1, &server);
            run(primCloseSocket, {client});
            if (conn != nilObj) run(primCloseSocket, {conn});
        }
        struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
    });
}
