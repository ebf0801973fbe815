// Loads a frei0r plug-in in a fresh process, constructs one instance and
// renders one frame with it: prints "instance" (then "rendered") or "null".
// The module is loaded once per process, so a failure to find it, or a
// process limit, can only be seen from a process of its own.
//   usage: frei0r_probe PLUGIN.so WIDTH HEIGHT
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: frei0r_probe PLUGIN.so WIDTH HEIGHT\n");
        return 2;
    }
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using Construct = f0r_instance_t (*)(unsigned, unsigned);
    using Destruct = void (*)(f0r_instance_t);
    using Update = void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*);
    auto construct = reinterpret_cast<Construct>(dlsym(handle, "f0r_construct"));
    auto destruct = reinterpret_cast<Destruct>(dlsym(handle, "f0r_destruct"));
    auto update = reinterpret_cast<Update>(dlsym(handle, "f0r_update"));
    if (!construct || !destruct || !update) {
        std::fprintf(stderr, "not a frei0r plug-in\n");
        return 2;
    }
    const unsigned width = static_cast<unsigned>(std::atoi(argv[2]));
    const unsigned height = static_cast<unsigned>(std::atoi(argv[3]));
    f0r_instance_t instance = construct(width, height);
    std::printf("%s\n", instance ? "instance" : "null");
    if (instance) {
        std::vector<uint32_t> in(static_cast<size_t>(width) * height, 0xFF336699u), out(in.size());
        update(instance, 0.0, in.data(), out.data());
        std::printf("rendered\n");
        destruct(instance);
    }
    dlclose(handle);
    return 0;
}
