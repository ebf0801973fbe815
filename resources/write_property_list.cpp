// Writes the raw property list bytes to a file, for a resource compiler to
// embed as "PIPL" 16000. Usage: write_property_list <output file>
//
// The bytes go to a temporary file beside the destination, which is renamed
// into place only once completely written, so a failure never leaves a
// half-written list behind.
#include "property_list.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: write_property_list <output file>\n");
        return 2;
    }
    const std::filesystem::path target(argv[1]);
    std::filesystem::path temporary = target;
    temporary += ".tmp";

    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(zt::kPropertyList.data()),
                      static_cast<std::streamsize>(zt::kPropertyList.size()));
            out.close();
        }
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            std::fprintf(stderr, "write_property_list: cannot write %s\n", temporary.string().c_str());
            return 1;
        }
    }

    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        std::fprintf(stderr, "write_property_list: cannot move %s to %s: %s\n", temporary.string().c_str(),
                     target.string().c_str(), error.message().c_str());
        return 1;
    }
    return 0;
}
