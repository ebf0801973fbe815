// Loading an effect module: the property list is read from the file first,
// then the library is loaded and its entry point resolved by the name that
// the list gives. Windows has its own loader, module_win32.cpp.
#ifndef _WIN32

#include "internal.h"

#include <dlfcn.h>

#include <cstring>

namespace standin {

struct Module::Impl {
    std::string path;
    PropertyList properties;
    void* handle = nullptr;
    EntryFunc entry = nullptr;

    ~Impl() {
        if (handle) dlclose(handle);
    }
};

Module Module::Load(const std::string& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->properties = ReadPropertyList(path);
    if (impl->properties.kind != "eFKT")
        throw HostError("'" + path + "' is not an effect module: its kind is '" + impl->properties.kind + "'");
    // dlopen searches the library path for a bare name; a module is a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    impl->handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!impl->handle) {
        const char* why = dlerror();
        throw HostError("cannot load module '" + path + "': " + (why ? why : "unknown error"));
    }
    dlerror();
    void* symbol = dlsym(impl->handle, impl->properties.entryPoint.c_str());
    if (!symbol)
        throw HostError("module '" + path + "' has no entry point '" + impl->properties.entryPoint + "'");
    static_assert(sizeof(EntryFunc) == sizeof(void*));
    std::memcpy(&impl->entry, &symbol, sizeof symbol);
    Module module;
    module.impl_ = std::move(impl);
    return module;
}

Module::Module(Module&&) noexcept = default;
Module& Module::operator=(Module&&) noexcept = default;
Module::~Module() = default;

const PropertyList& Module::properties() const { return impl_->properties; }
EntryFunc Module::entry() const { return impl_->entry; }
const std::string& Module::path() const { return impl_->path; }

}  // namespace standin

#endif  // !_WIN32
