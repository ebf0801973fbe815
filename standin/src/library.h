// A loaded shared library, as the module loader needs it: opened by path,
// a symbol found by name, closed with the last owner. One implementation per
// system: library_posix.cpp (the dynamic loader), library_win32.cpp.
#pragma once

#include <string>
#include <utility>

namespace standin {

class Library {
public:
    Library() = default;
    // Throws HostError("cannot load module '<path>': <why>").
    static Library Open(const std::string& path);
    // The symbol's address, or nullptr when the library has none.
    void* Symbol(const std::string& name) const;

    Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Library& operator=(Library&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

private:
    void* handle_ = nullptr;
};

}  // namespace standin
