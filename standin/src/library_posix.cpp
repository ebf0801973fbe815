// Shared libraries through the dynamic loader.
#ifndef _WIN32

#include "internal.h"
#include "library.h"

#include <dlfcn.h>

namespace standin {

Library Library::Open(const std::string& path) {
    // dlopen searches the library path for a bare name; a module is a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    Library library;
    library.handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle_) {
        const char* why = dlerror();
        throw HostError("cannot load module '" + path + "': " + (why ? why : "unknown error"));
    }
    return library;
}

void* Library::Symbol(const std::string& name) const {
    dlerror();
    return dlsym(handle_, name.c_str());
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

}  // namespace standin

#endif  // !_WIN32
