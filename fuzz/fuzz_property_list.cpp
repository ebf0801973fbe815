// Fuzzes the stand-in host's readers of a module's property list on
// arbitrary bytes: the list parser, the PE resource reader (from memory) and
// the file reader, which finds the list in an ELF ".pipl" section or a PE
// resource. Each must return a list or throw HostError; nothing else.
#include "standin/host.h"
#include "standin/pe_reader.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Violated(const char* what) {
    std::fprintf(stderr, "fuzz_property_list: invariant violated: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Violated(what);
}

// What every list the parser accepts holds.
void CheckList(const standin::PropertyList& list) {
    Check(list.kind == "eFKT", "an accepted list is an effect");
    Check(!list.entryPoint.empty(), "an accepted list names its entry point");
    Check(list.entryPoint.find('\0') == std::string::npos, "the entry point name holds no terminator");
    Check(list.name.size() <= 255 && list.category.size() <= 255 && list.matchName.size() <= 255,
          "length-prefixed strings are at most 255 bytes");
}

template <class Fn>
void ExpectListOrHostError(Fn&& read) {
    try {
        CheckList(read());
    } catch (const standin::HostError& error) {
        Check(std::strlen(error.what()) > 0, "a refusal names its reason");
    }
}

// One file for the whole run, rewritten for every input.
const std::string& ScratchFile() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_property_list_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            std::perror("fuzz_property_list: mkstemp");
            std::abort();
        }
        ::close(fd);
        std::string made(name.data());
        static std::string removeAtExit;
        removeAtExit = made;
        std::atexit([] { ::unlink(removeAtExit.c_str()); });
        return made;
    }();
    return path;
}

void WriteScratch(const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(ScratchFile().c_str(), "wb");
    if (f == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) {
        std::perror("fuzz_property_list: write");
        std::abort();
    }
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);

    ExpectListOrHostError([&] { return standin::ParsePropertyList(bytes); });
    try {
        const standin::PropertyList list = standin::ParsePropertyList(bytes);
        Check(list.raw == bytes, "the raw list is the bytes as stored");
    } catch (const standin::HostError&) {
    }

    if (standin::LooksLikePE(bytes)) {
        try {
            static_cast<void>(standin::PEMachine(bytes));
        } catch (const standin::HostError&) {
        }
        try {
            const std::vector<uint8_t> found =
                standin::FindPEResource(bytes, standin::kPropertyListResourceType,
                                        standin::kPropertyListResourceId, standin::kPropertyListResourceLanguage);
            Check(found.size() <= bytes.size(), "a resource lies inside the file");
        } catch (const standin::HostError&) {
        }
        ExpectListOrHostError([&] { return standin::ReadPropertyListPE(bytes); });
    }

    WriteScratch(bytes);
    ExpectListOrHostError([&] { return standin::ReadPropertyList(ScratchFile()); });
    return 0;
}
