// A LargeInteger made by hand for tests: its magnitude bytes as given (least
// significant first) and its `negative` field as given, nil included, so that
// tests can also build the malformed ones.
#pragma once

#include <cstdint>
#include <vector>

#include "qo.h"

inline Obj largeInt(std::vector<uint8_t> magnitude, Obj negative) {
    Obj data = newBinaryData(static_cast<int>(magnitude.size()));
    for (size_t i = 0; i < magnitude.size(); i++) objBytes(data)[i] = magnitude[i];
    Obj n = newObj(LargeIntegerClass, 2, nilObj);
    FIELD(n, LargeInt_data) = data;
    FIELD(n, LargeInt_negative) = negative;
    return n;
}
