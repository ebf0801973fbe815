// Loads a frei0r plug-in in a fresh process and constructs one instance:
// prints "instance" or "null". The module is loaded once per process, so a
// failure to find it can only be seen from a process of its own.
//   usage: frei0r_probe PLUGIN.so WIDTH HEIGHT
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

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
    auto construct = reinterpret_cast<Construct>(dlsym(handle, "f0r_construct"));
    auto destruct = reinterpret_cast<Destruct>(dlsym(handle, "f0r_destruct"));
    if (!construct || !destruct) {
        std::fprintf(stderr, "not a frei0r plug-in\n");
        return 2;
    }
    f0r_instance_t instance = construct(static_cast<unsigned>(std::atoi(argv[2])),
                                        static_cast<unsigned>(std::atoi(argv[3])));
    std::printf("%s\n", instance ? "instance" : "null");
    if (instance) destruct(instance);
    dlclose(handle);
    return 0;
}
