// Installing with cmake --install (component obs) in OBS's per-user and
// system-wide layouts, OBS's own module search finding the plug-in there,
// the installed plug-in loading the module installed beside it, and a
// missing module: one line in OBS's log, no transition, no crash.
#include "obs_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// The id that must be missing from OBS's transition types after the first load and present once
// the installed plug-in has been initialised.
constexpr const char* kId = "zt_raycurtain_transition";


// ASSERT_EQ needs a function returning void, and a failure returns from this helper only: the test
// body carries on after the call.
void Install(const fs::path& prefix) {
    ASSERT_EQ(obstest::RunProgram({ZT_CMAKE, "--install", ZT_BUILD_DIR, "--component", "obs", "--prefix", prefix.string()}), 0);
}

// Regular files below root as paths relative to it, so one expected list fits whatever temporary
// folder is used. Comparing the whole list makes a surplus file fail as well as a missing one.
std::vector<std::string> Files(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
    }
    // Directory iteration has no specified order. Sorting is by byte value, so "ZTRaycurtain.so"
    // comes before "zt-raycurtain.so".
    std::sort(files.begin(), files.end());
    return files;
}

// Walks OBS's registered transition types by index until the enumeration returns false.
bool Offered() {
    const char* id = nullptr;
    for (size_t i = 0; obs_enum_transition_types(i, &id); ++i) {
        if (std::string(id) == kId) return true;
    }
    return false;
}

struct Found {
    std::string name, bin, data;
};

// The modules OBS's search finds whose binary path starts with root. The filter keeps modules from
// other search paths out of the counts, since paths added earlier stay in effect. A lambda passed
// as a C callback cannot capture, so the root and the result list travel together through param.
std::vector<Found> FoundUnder(const fs::path& root) {
    std::pair<std::string, std::vector<Found>> list{root.string(), {}};
    obs_find_modules2(
        [](void* param, const obs_module_info2* info) {
            auto* l = static_cast<std::pair<std::string, std::vector<Found>>*>(param);
            // rfind from position 0 can match only at the start, which makes it a prefix test.
            if (std::string(info->bin_path).rfind(l->first, 0) == 0) l->second.push_back({info->name, info->bin_path, info->data_path});
        },
        &list);
    return list.second;
}

TEST(ObsInstall, LayoutsSearchAndAMissingModule) {
    const fs::path root = fs::temp_directory_path() / ("zt-obs-install-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path user = root / "home/.config/obs-studio/plugins/zt-raycurtain";
    const fs::path system = root / "usr";
    Install(user);
    Install(system);
    EXPECT_EQ(Files(user), (std::vector<std::string>{"bin/64bit/ZTRaycurtain.so", "bin/64bit/zt-raycurtain.so",
                                                     "data/locale/en-US.ini"}));
    const std::string plugins = ZT_OBS_SYSTEM_PLUGIN_DIR;  // lib/<arch>/obs-plugins
    // For lib/x/obs-plugins this is lib/x, so the effect module is expected in
    // lib/x/zt-raycurtain, next to obs-plugins and not inside it.
    const std::string libdir = fs::path(plugins).parent_path().string();
    std::vector<std::string> systemFiles = {libdir + "/zt-raycurtain/ZTRaycurtain.so", plugins + "/zt-raycurtain.so",
                                            "share/obs/obs-plugins/zt-raycurtain/locale/en-US.ini"};
    std::sort(systemFiles.begin(), systemFiles.end());
    EXPECT_EQ(Files(system), systemFiles);

    // The build's plug-in, told to use a module that is not there.
    const std::string missing = (root / "nowhere/ZTRaycurtain.so").string();
    // Must be set before Obs is constructed, because the log checked below is already written by
    // then. It is unset afterwards so that the installed plug-in, opened later in this same
    // process, looks beside itself.
    setenv("ZT_RAYCURTAIN_MODULE", missing.c_str(), 1);
    obstest::Obs obs(160, 90);
    unsetenv("ZT_RAYCURTAIN_MODULE");
    std::vector<std::string> ours;
    for (const std::string& line : obstest::Obs::LogLines()) {
        if (line.find("[zt-raycurtain]") != std::string::npos) ours.push_back(line);
    }
    // ASSERT, because the next checks index ours[0].
    ASSERT_EQ(ours.size(), 1u) << "one line, not a cascade";
    EXPECT_NE(ours[0].find("not offered"), std::string::npos) << ours[0];
    EXPECT_NE(ours[0].find(missing), std::string::npos) << ours[0];
    EXPECT_FALSE(Offered());
    EXPECT_EQ(obs_source_get_display_name(kId), nullptr) << "no such source type";

    // OBS's own search finds the per-user installation...
    obs_add_module_path((root / "home/.config/obs-studio/plugins/%module%/bin/64bit").c_str(),
                        (root / "home/.config/obs-studio/plugins/%module%/data").c_str());
    const std::vector<Found> userFound = FoundUnder(root / "home");
    ASSERT_EQ(userFound.size(), 1u);
    EXPECT_EQ(userFound[0].name, "zt-raycurtain");
    EXPECT_EQ(userFound[0].bin, (user / "bin/64bit/zt-raycurtain.so").string());
    // Compared in normalised form, so that a different spelling of the same folder, such as a
    // doubled separator, does not count as a difference.
    EXPECT_EQ(fs::path(userFound[0].data).lexically_normal(), (user / "data").lexically_normal());
    // ... and the system-wide one, the plug-in alone in obs-plugins.
    obs_add_module_path((system / plugins).c_str(), (system / "share/obs/obs-plugins/%module%").c_str());
    const std::vector<Found> systemFound = FoundUnder(system);
    ASSERT_EQ(systemFound.size(), 1u);
    EXPECT_EQ(systemFound[0].bin, (system / plugins / "zt-raycurtain.so").string());
    EXPECT_EQ(fs::path(systemFound[0].data).lexically_normal(),
              (system / "share/obs/obs-plugins/zt-raycurtain").lexically_normal());

    // The installed plug-in loads the module beside it, not the build's.
    obs_module_t* module = nullptr;
    // Opening only loads the library; initialising it runs the plug-in's load function, so the
    // type can be offered only after both.
    ASSERT_EQ(obs_open_module(&module, userFound[0].bin.c_str(), userFound[0].data.c_str()), MODULE_SUCCESS);
    ASSERT_TRUE(obs_init_module(module));
    const std::string beside = (user / "bin/64bit/ZTRaycurtain.so").string();
    bool said = false;
    for (const std::string& line : obstest::Obs::LogLines()) {
        said = said || (line.find("[zt-raycurtain] effect module " + beside + " (installed)") != std::string::npos);
    }
    EXPECT_TRUE(said) << "the log should name " << beside;
    EXPECT_TRUE(Offered());
    EXPECT_STREQ(obs_source_get_display_name(kId), "ZT Raycurtain");
    obs_source_t* transition = obs_source_create(kId, "installed", nullptr, nullptr);
    EXPECT_NE(transition, nullptr);
    obs_source_release(transition);
    // OBS still has the installed plug-in open here; on Linux a deleted library stays mapped until
    // it is closed.
    fs::remove_all(root);
}

}  // namespace
