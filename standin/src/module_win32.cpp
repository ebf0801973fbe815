// Loading an effect module on Windows: the property list is read from the
// DLL's resources first, then the library is loaded and its entry point
// resolved by the name that the list gives. (module.cpp does the same with
// the dynamic loader of other systems.)
#ifdef _WIN32

#include "internal.h"

#include <windows.h>

#include <cstring>

namespace standin {
namespace {

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) throw HostError("module path too long");
    const int size = static_cast<int>(utf8.size());
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wide <= 0) throw HostError("module path '" + utf8 + "' is not valid UTF-8");
    std::wstring out(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), wide);
    return out;
}

std::string SystemMessage(DWORD code) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

}  // namespace

struct Module::Impl {
    std::string path;
    PropertyList properties;
    HMODULE handle = nullptr;
    EntryFunc entry = nullptr;

    ~Impl() {
        if (handle) FreeLibrary(handle);
    }
};

Module Module::Load(const std::string& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->properties = ReadPropertyList(path);
    if (impl->properties.kind != "eFKT")
        throw HostError("'" + path + "' is not an effect module: its kind is '" + impl->properties.kind + "'");
    // The altered search order finds the module's own dependencies beside it,
    // not beside the host program; it wants a full path.
    const std::wstring wide = Widen(path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.assign(length, L'\0');
        length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size())
        throw HostError("cannot resolve module path '" + path + "': " + SystemMessage(GetLastError()));
    full.resize(length);
    impl->handle = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!impl->handle) throw HostError("cannot load module '" + path + "': " + SystemMessage(GetLastError()));
    const FARPROC symbol = GetProcAddress(impl->handle, impl->properties.entryPoint.c_str());
    if (!symbol)
        throw HostError("module '" + path + "' has no entry point '" + impl->properties.entryPoint + "'");
    static_assert(sizeof(EntryFunc) == sizeof(FARPROC));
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

#endif  // _WIN32
