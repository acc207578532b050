// Running VM code under test with the failure flags cleared first and
// standard output captured, so that a test can compare what a primitive
// printed (its failure messages) with what it should print.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "prims.h"

inline void clearFlags() {
    stopFlag = 0;
    errorFlag = 0;
}

// Runs f with the flags cleared and standard output captured; answers what it
// printed. The flags are left as f set them.
template <typename F>
std::string output(F f) {
    clearFlags();
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Runs a primitive on the given arguments like output; *result, when given,
// receives its answer.
inline std::string run(PrimitiveFunction prim, std::vector<Obj> args, Obj *result = nullptr) {
    Obj r = nilObj;
    std::string printed = output([&] { r = prim(static_cast<int>(args.size()), args.data()); });
    if (result) *result = r;
    return printed;
}

// Everything that can still be read from fd, until its writers have closed it.
inline std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}
