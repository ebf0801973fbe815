// Running the raycurtain executable (and ffmpeg) from the tool tests: a
// private folder, a shell command in it, its exit code and output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tooltest {

struct Result {
    int code = -1;
    std::string out, err;
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of "key=value" in lines such as ffprobe's default output, or empty.
inline std::string Field(const std::string& text, const std::string& key) {
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

// The names in a folder (hidden ones too), sorted.
inline std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder under /tmp, removed with everything in it.
class Folder {
public:
    explicit Folder(const char* prefix) {
        std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
        path_ = mkdtemp(name.data());
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

    // A shell command run in the folder; stdout and stderr collected.
    Result Shell(const std::string& command) const {
        const std::string out = path_ + "/.stdout", err = path_ + "/.stderr";
        const int status = std::system(("cd '" + path_ + "' && " + command + " >'" + out + "' 2>'" + err + "'").c_str());
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return r;
    }

#ifdef RAYCURTAIN_EXE
    // The tool under test, run in the folder.
    Result Tool(const std::string& args) const { return Shell("'" RAYCURTAIN_EXE "' " + args); }
#endif
    // ffmpeg run in the folder; a failure fails the test.
    void Ffmpeg(const std::string& args) const {
        const Result r = Shell("ffmpeg -nostdin -v error -y " + args);
        ASSERT_EQ(r.code, 0) << args << "\n" << r.err;
    }

private:
    std::string path_;
};

}  // namespace tooltest
