// A whole file as bytes, for the tests that inspect the built module and the
// generated property list.
#pragma once

#include <cstdio>
#include <string>

namespace shelltest {

// The file's bytes, or an empty string when it cannot be read.
inline std::string ReadFile(const char* path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
        std::fclose(file);
    }
    return bytes;
}

}  // namespace shelltest
