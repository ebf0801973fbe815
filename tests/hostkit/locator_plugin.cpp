// Answers where hostkit, linked into this shared object, finds the module.
#include <hostkit/module_path.h>

#include <string>

// The static string keeps the text alive after the return, until the next call or the unloading of
// the plug-in.
extern "C" __attribute__((visibility("default"))) const char* hostkit_test_find_module() {
    static std::string found;
    const hostkit::ModuleLocation location = hostkit::FindModule();
    found = location.found() ? location.path : "none: " + hostkit::NotFoundText(location);
    return found.c_str();
}

// C linkage keeps the name unmangled, so dlsym finds it as spelled.
extern "C" __attribute__((visibility("default"))) const char* hostkit_test_binary() {
    static std::string binary;
    binary = hostkit::BinaryOf().string();
    return binary.c_str();
}
