// Loading an effect module: the property list is read from the file first,
// then the library is loaded by the system's loader (library_posix.cpp,
// library_win32.cpp) and its entry point resolved by the name that the list
// gives.
#include "internal.h"
#include "library.h"

#include <cstring>

namespace standin {

struct Module::Impl {
    std::string path;
    PropertyList properties;
    Library library;
    EntryFunc entry = nullptr;
};

Module Module::Load(const std::string& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->properties = ReadPropertyList(path);
    if (impl->properties.kind != "eFKT")
        throw HostError("'" + path + "' is not an effect module: its kind is '" + impl->properties.kind + "'");
    impl->library = Library::Open(path);
    void* symbol = impl->library.Symbol(impl->properties.entryPoint);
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
