// Shared libraries (DLLs) on Windows.
#ifdef _WIN32

#include "internal.h"
#include "library.h"

#include <windows.h>

#include <cstring>

namespace standin {
namespace {

// Loads a DLL from a UTF-8 path, looks up its exports and frees it again. Open widens the path,
// makes it absolute and hands it to the loader; a failed step ends in a HostError, with the
// system's own text where a path or load call failed. The handle then belongs to the returned
// Library, which Symbol queries and the destructor releases, so a symbol's address should not be
// used after its Library is gone.
std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) throw HostError("module path too long");
    const int size = static_cast<int>(utf8.size());
    // A call without a buffer only measures. The size is explicit, so the count includes no
    // terminator, and malformed UTF-8 gives 0 instead of replacement characters.
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wide <= 0) throw HostError("module path '" + utf8 + "' is not valid UTF-8");
    std::wstring out(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), wide);
    return out;
}

// System texts end in a line break, trimmed here so the message can sit inside a longer one. With
// no text for the code, only "error 126" or the like remains.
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

Library Library::Open(const std::string& path) {
    // The altered search order finds the module's own dependencies beside it,
    // not beside the host program; it wants a full path.
    const std::wstring wide = Widen(path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A result that does not fit is the needed size with the terminator; one that fits excludes
    // it. Hence a length below the buffer size means success, and 0 means failure.
    if (length >= full.size()) {
        full.assign(length, L'\0');
        length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size())
        throw HostError("cannot resolve module path '" + path + "': " + SystemMessage(GetLastError()));
    full.resize(length);
    HMODULE handle = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle) throw HostError("cannot load module '" + path + "': " + SystemMessage(GetLastError()));
    Library library;
    library.handle_ = handle;
    return library;
}

void* Library::Symbol(const std::string& name) const {
    const FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
    void* address = nullptr;
    static_assert(sizeof(FARPROC) == sizeof(void*));
    std::memcpy(&address, &symbol, sizeof symbol);
    return address;
}

Library::~Library() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

}  // namespace standin

#endif  // _WIN32
