// The batch command's parts without the tool: reading manifests, cutting
// the work into units and sharing it, the scheduler's environment, item
// ids, claims.
#include "batch/claim.h"
#include "batch/manifest.h"
#include "batch/share.h"
#include "batch/units.h"
#include "common/error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

using namespace raycurtain;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Turns the outcome of a parse into one text, "thing: reason", that a table of cases can compare.
// The parsed entries are dropped, and input that parses gives "no error", which matches none of
// the expected messages. The name "jobs" passed here is what those messages begin with.
std::string ErrorOf(std::string_view text, ManifestFormat format) {
    try {
        ParseManifest(text, format, "jobs");
    } catch (const ToolError& e) {
        return e.thing() + ": " + e.reason();
    }
    return "no error";
}

TEST(Manifest, JsonValuesBecomeTheTextsOfTheCommandLine) {
    // The first entry has eight keys, one of them null, and mixes strings, numbers, a boolean, an
    // array and a keyframe object, so each conversion to text is seen once. The second entry only
    // has to be counted and numbered.
    const auto entries = ParseManifest(R"([
        {"a": "a.png", "output": "o.mkv", "frames": 48, "fps": 29.97, "reverse-transition": true,
         "center": [10, 20.5], "direction": {"0": 0, "47": 90}, "b": null},
        {"a": "x.png", "output": "y_%04d.png"}
    ])", ManifestFormat::Json, "jobs.json");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].where, "jobs.json entry 1");
    EXPECT_EQ(entries[1].where, "jobs.json entry 2");
    // The map lets the checks below look fields up by name, independent of the order in which the
    // parser returns them.
    const std::map<std::string, std::string> f(entries[0].fields.begin(), entries[0].fields.end());
    EXPECT_EQ(f.size(), 7u);  // null is not given
    EXPECT_EQ(f.at("frames"), "48");
    EXPECT_EQ(f.at("fps"), "29.97");
    EXPECT_EQ(f.at("reverse-transition"), "true");
    EXPECT_EQ(f.at("center"), "10,20.5");
    // A keyframe object maps frame to value, but its text puts the value first: frame 47 with
    // value 90 becomes 90@47, and keyframes are joined by semicolons.
    EXPECT_EQ(f.at("direction"), "0@0;90@47");
    // The array may also sit under the key "transitions" of an outer object, with the same entries
    // as a result.
    const auto wrapped = ParseManifest(R"({"transitions": [{"a": "a.png"}]})", ManifestFormat::Json, "j");
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(wrapped[0].fields, (Fields{{"a", "a.png"}}));
}

TEST(Manifest, CsvQuotingLineBreaksAndLineNumbers) {
    // Packs the awkward parts of CSV into one text: a byte order mark, spaces around names and
    // values, CRLF mixed with LF, a blank line, a line break and doubled quotes inside quoted
    // fields, and a last row with no line end.
    const std::string text =
        "\xEF\xBB\xBF" "a, output ,direction,shape\r\n"
        "a.png,o.mkv,\"0@0,90@47\",round\r\n"
        "\n"
        "\"two\nlines.png\",\"say \"\"hi\"\".mkv\",,\n"
        "b.png,p.mkv, 30 ,square";
    const auto entries = ParseManifest(text, ManifestFormat::Csv, "jobs.csv");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].where, "jobs.csv line 2");
    EXPECT_EQ(entries[0].fields, (Fields{{"a", "a.png"}, {"output", "o.mkv"}, {"direction", "0@0,90@47"}, {"shape", "round"}}));
    EXPECT_EQ(entries[1].where, "jobs.csv line 4");
    // The empty direction and the absent text after the last comma are both left out, so two of
    // the four columns remain.
    EXPECT_EQ(entries[1].fields, (Fields{{"a", "two\nlines.png"}, {"output", "say \"hi\".mkv"}}));
    EXPECT_EQ(entries[2].where, "jobs.csv line 6");  // the quoted line break counts
    EXPECT_EQ(entries[2].fields[2], (std::pair<std::string, std::string>{"direction", "30"}));
}

TEST(Manifest, ErrorsNameTheLine) {
    // Each expected text is only the beginning of the message, so the wording after it may change
    // freely. What is fixed is the place: a line for JSON syntax errors and CSV rows, an entry
    // number for JSON that parses but has the wrong shape.
    const struct {
        const char* text;
        ManifestFormat format;
        const char* error;
    } cases[] = {
        {"[\n{\"a\": 1},\n{\"a\": }\n]", ManifestFormat::Json, "jobs line 3: not valid JSON"},
        {"[{\"a\": \"x\"}, 5]", ManifestFormat::Json, "jobs entry 2: an entry must be a JSON object"},
        {"[{\"center\": [1, \"2\"]}]", ManifestFormat::Json, "jobs entry 1: center: an array holds numbers only"},
        {"[{\"direction\": {\"0\": {}}}]", ManifestFormat::Json, "jobs entry 1: direction: a keyframe value cannot"},
        {"{\"jobs\": []}", ManifestFormat::Json, "jobs: a JSON manifest is an array"},
        {"[{\"a\": 1}, {\"a\": 1, \"shape\": \"round\", \"shape\": \"square\"}]", ManifestFormat::Json,
         "jobs entry 2: shape: given twice"},
        {"{\"transitions\": [{\"a\": 1, \"b\": {\"0\": 1, \"0\": 2}}]}", ManifestFormat::Json,
         "jobs entry 1: 0: given twice"},
        {"\"text\"", ManifestFormat::Json, "jobs: the transitions must be a JSON array"},
        // Beyond a double: the JSON library's own exception, not a parse error.
        {"[{\"frames\": 1e400}]", ManifestFormat::Json, "jobs: not valid JSON (number overflow"},
        {"a,output\nx.png,y.mkv\nz.png\n", ManifestFormat::Csv, "jobs line 3: 1 fields, the header row has 2"},
        {"a,output\nx.png,\"y.mkv\n", ManifestFormat::Csv, "jobs line 2: a quoted CSV field is never closed"},
        {"a,a\n", ManifestFormat::Csv, "jobs line 1: column 'a' appears twice"},
        {"a,,b\n", ManifestFormat::Csv, "jobs line 1: a column of the header row has no name"},
        {"a,output\nx\"y,z\n", ManifestFormat::Csv, "jobs line 2: a quote inside an unquoted CSV field"},
        {"a,output\n\"x\"y,z\n", ManifestFormat::Csv, "jobs line 2: text after a closing quote"},
        {"", ManifestFormat::Csv, "jobs: the CSV manifest is empty"},
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOf(c.text, c.format);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test for a prefix.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n  gave: " << error;
    }
}

// The first two cases set content against extension, and the extension wins, whatever its case.
// Without one, leading blanks are skipped and an opening bracket means JSON.
TEST(Manifest, FormatByExtensionThenByContent) {
    EXPECT_EQ(DetectManifestFormat("x.JSON", "a,b"), ManifestFormat::Json);
    EXPECT_EQ(DetectManifestFormat("x.csv", "[1]"), ManifestFormat::Csv);
    EXPECT_EQ(DetectManifestFormat("jobs", "  \n [ ]"), ManifestFormat::Json);
    EXPECT_EQ(DetectManifestFormat("jobs", "a,output"), ManifestFormat::Csv);
}

TEST(Share, SegmentsCoverEveryFrameOnce) {
    const auto units = PlanUnits({12, 96, 50, 24}, 24);
    // 12: whole; 96: four of 24; 50: 24 + 24 + 2; 24: whole (not longer than K).
    ASSERT_EQ(units.size(), 1u + 4u + 3u + 1u);
    // Holds, for each entry, the frame its next unit must start at. A missing key reads as 0, so
    // the first unit of an entry has to begin at frame 0; a gap or an overlap then fails at the
    // next unit, and the totals below catch a missing tail.
    std::map<size_t, int64_t> next;
    for (const WorkUnit& u : units) {
        EXPECT_EQ(u.first, next[u.entry]);
        next[u.entry] = u.last + 1;
        // Only the entries that were really cut, 96 and 50 frames long, have units marked as
        // segments.
        EXPECT_EQ(u.segment, u.entry == 1 || u.entry == 2);
    }
    EXPECT_EQ(next[0], 12);
    EXPECT_EQ(next[1], 96);
    EXPECT_EQ(next[2], 50);
    EXPECT_EQ(next[3], 24);
    // A segment length of 0 turns cutting off, so the entry stays one unit.
    EXPECT_EQ(PlanUnits({96}, 0).size(), 1u);
}

TEST(Share, EveryUnitGoesToExactlyOneTaskAndTheLoadsAreEven) {
    std::vector<int64_t> lengths;
    // Spreads the lengths unevenly but repeatably between 2 and 91: the first ones are 2, 39, 76
    // and 23. Cut at 30, some stay whole and others leave short remainders, such as 76 into 30, 30
    // and 16, which gives the sharing something to balance.
    for (int i = 0; i < 40; ++i) lengths.push_back(2 + (i * 37) % 90);
    const auto units = PlanUnits(lengths, 30);
    const int64_t total = std::accumulate(units.begin(), units.end(), int64_t{0},
                                          [](int64_t s, const WorkUnit& u) { return s + u.Frames(); });
    for (int64_t count = 1; count <= 7; ++count) {
        std::map<std::pair<size_t, int64_t>, int> seen;
        // Starting least at the total is enough, as no single task can carry more than all frames
        // together.
        int64_t most = 0, least = total;
        for (int64_t task = 0; task < count; ++task) {
            const auto share = ShareOf(units, task, count);
            // Tasks that work out their shares separately agree on who does what only if the same
            // arguments give the same split.
            EXPECT_EQ(share.size(), ShareOf(units, task, count).size());  // the same on every call
            int64_t load = 0;
            for (const WorkUnit& u : share) {
                // An entry and a first frame identify a unit, because units of one entry do not
                // overlap.
                ++seen[{u.entry, u.first}];
                load += u.Frames();
            }
            most = std::max(most, load);
            least = std::min(least, load);
        }
        // The number of keys shows that no unit was left out; the count of 1 for each shows that
        // none was given to two tasks.
        EXPECT_EQ(seen.size(), units.size()) << count << " tasks";
        for (const auto& [unit, times] : seen) EXPECT_EQ(times, 1);
        EXPECT_LE(most - least, 30) << count << " tasks";  // within one unit's length
    }
}

TEST(Share, SlotFromTheSchedulersEnvironment) {
    using Env = std::map<std::string, std::string>;
    // The index counts from 0 whatever the array's numbering: ID 12 in 10 to 13 is index 2 of 4,
    // and ID 8 in 0 to 12 with step 4 is (8 - 0) / 4 = 2, also of 4. The error cases name the
    // variable to blame: an ID of 5 in 0 to 3 lies beyond the count, while 3 with step 2 falls
    // between two tasks.
    const struct {
        Env env;
        int64_t index, count;  // -1: not an array task
        const char* error;
    } cases[] = {
        {{}, -1, 0, nullptr},
        {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "3"}}, 2, 4, nullptr},
        {{{"SLURM_ARRAY_TASK_ID", "12"}, {"SLURM_ARRAY_TASK_MIN", "10"}, {"SLURM_ARRAY_TASK_MAX", "13"}}, 2, 4, nullptr},
        {{{"SLURM_ARRAY_TASK_ID", "8"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "12"},
          {"SLURM_ARRAY_TASK_STEP", "4"}}, 2, 4, nullptr},
        {{{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "6"}}, 1, 6, nullptr},
        {{{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_MIN", "0"}}, 0, 0, "SLURM_ARRAY_TASK_ID"},
        {{{"SLURM_ARRAY_TASK_ID", "1"}}, 0, 0, "SLURM_ARRAY_TASK_MIN"},
        {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "3"}}, 0, 0,
         "SLURM_ARRAY_TASK_COUNT"},
        {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "8"},
          {"SLURM_ARRAY_TASK_STEP", "2"}}, 0, 0, "SLURM_ARRAY_TASK_ID"},
    };
    for (const auto& c : cases) {
        // Takes the place of the process environment, so the result does not depend on where the
        // tests run. Unset names give null, and the returned pointer stays valid because it points
        // into the case's own map.
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        if (c.error != nullptr) {
            try {
                SlotFromEnvironment(lookup);
                ADD_FAILURE() << "no error for " << c.error;
            } catch (const ToolError& e) {
                EXPECT_EQ(e.thing(), c.error);
            }
            // For error cases the index and count in the table are only fillers and must not be
            // compared.
            continue;
        }
        const auto slot = SlotFromEnvironment(lookup);
        // An index of -1 in the table expects no slot at all, which is different from an error:
        // the process is simply not part of an array.
        ASSERT_EQ(slot.has_value(), c.index >= 0);
        if (slot) {
            EXPECT_EQ(slot->index, c.index);
            EXPECT_EQ(slot->count, c.count);
        }
    }
}

// Both ends are inclusive, so 48-48 is a single frame. Signs, spaces, a missing end, a third
// number and a reversed range are refused.
TEST(Share, FrameRanges) {
    EXPECT_EQ(ParseFrameRange("0-47").last, 47);
    EXPECT_EQ(ParseFrameRange("48-48").first, 48);
    for (const char* bad : {"", "5", "-3", "3-", "4-2", "a-b", "1-2-3", "+1-2", "1 -2"}) {
        EXPECT_THROW(ParseFrameRange(bad), ToolError) << bad;
    }
}

TEST(Items, IdsRoundTripAndBadOnesAreNamed) {
    // The empty piece between the two commas is skipped, leaving three ids, though a wholly empty
    // list is refused further down.
    const std::vector<ItemId> ids = ParseItemIds("3,13:0-23,,7");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].position, 3u);
    // A first frame of -1 stands for an id given without a range.
    EXPECT_EQ(ids[0].first, -1);
    EXPECT_EQ(ids[1].position, 13u);
    EXPECT_EQ(ids[1].first, 0);
    EXPECT_EQ(ids[1].last, 23);
    BatchEntry entry;
    entry.position = 13;
    // The id is built from the entry's position, 13, and not from the unit's own entry index,
    // which is 0 here.
    EXPECT_EQ(UnitId(entry, {0, 0, 23, true}), "13:0-23");
    EXPECT_TRUE(Matches(ids[1], entry, {0, 0, 23, true}));
    // An id with a range matches only the unit with those frames, even when the entry is the same.
    EXPECT_FALSE(Matches(ids[1], entry, {0, 24, 47, true}));
    EXPECT_FALSE(Matches(ids[0], entry, {0, 0, 23, false}));
    // Positions start at 1, so 0 is refused, and so is a negative first frame, which keeps the -1
    // mark from being typed in.
    for (const char* bad : {"", "0", "x", "3:", "3:5", "3:9-2", "3:-1-4", "-2"}) {
        try {
            ParseItemIds(bad);
            ADD_FAILURE() << "'" << bad << "' was taken";
        } catch (const ToolError& e) {
            EXPECT_EQ(e.thing(), "--items") << bad;
        }
    }
}

// Gives each test an empty folder of its own and a target path inside it. The claims concern that
// path only, so the output file itself is never created.
class Claims : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes running side by side apart; the removal
        // below clears what an earlier process with the same id may have left.
        dir_ = std::filesystem::temp_directory_path() /
               ("raycurtain-claims-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        target_ = (dir_ / "out.mkv").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // A claim as another process wrote it, last touched `age` seconds ago.
    void Plant(const std::string& node, const std::string& job, int64_t pid, int64_t age) {
        // The unnamed stream closes at the end of this statement. That has to come before the time
        // is set below, since a later flush would make the file look freshly touched.
        std::ofstream(ClaimPath(target_)) << R"({"node":")" << node << R"(","job":")" << job << R"(","pid":)" << pid
                                          << R"(,"attempt":1,"since":0})";
        const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age);
        std::filesystem::last_write_time(ClaimPath(target_), when);
    }
    std::filesystem::path dir_;
    std::string target_;
    // Carries this process's real id, so a check whether the holder still runs finds it alive.
    Worker me_{"nodeA", "100_1", static_cast<int64_t>(getpid()), 1};
};

TEST_F(Claims, OneHolderAtATimeAndTheClaimGoesWithIt) {
    Holder holder;
    std::unique_ptr<Claim> first = Claim::Take(target_, me_, 1, 60, &holder);
    ASSERT_TRUE(first);
    const Worker other{"nodeB", "200_3", 1, 1};
    // A refused attempt returns null and fills in holder with the worker that has the claim, as
    // the next two lines verify.
    EXPECT_FALSE(Claim::Take(target_, other, 1, 60, &holder));
    EXPECT_EQ(holder.node, "nodeA");
    EXPECT_EQ(holder.job, "100_1");
    ASSERT_TRUE(LiveClaim(target_, other, 60).has_value());
    // Destroying the Claim is what releases it: the file goes, and another worker can take the
    // target at once.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(ClaimPath(target_)));
    EXPECT_FALSE(LiveClaim(target_, other, 60).has_value());
    EXPECT_TRUE(Claim::Take(target_, other, 1, 60, &holder));
}

TEST_F(Claims, TheHolderKeepsItsLeaseAlive) {
    Holder holder;
    std::unique_ptr<Claim> claim = Claim::Take(target_, me_, 1, 2, &holder);  // touched every 0.5 s
    ASSERT_TRUE(claim);
    const Worker other{"nodeB", "200_3", 1, 1};
    // Dates the claim 100 s back, far past its 2 s lease, so it can count as live again only if
    // the holder has renewed it.
    std::filesystem::last_write_time(ClaimPath(target_),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(100));
    claim->SetAttempt(2);
    // Long enough for at least one of the half-second touches, yet shorter than the lease.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    const std::optional<Holder> seen = LiveClaim(target_, other, 2);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->attempt, 2);
    const auto age = std::filesystem::file_time_type::clock::now() - std::filesystem::last_write_time(ClaimPath(target_));
    // The bound is looser than the lease to leave room for a slow machine, but still far from 100
    // s.
    EXPECT_LT(age, std::chrono::seconds(5));  // touched again, not 100 s old
}

TEST_F(Claims, StaleOnesAreTakenOverLiveOnesNot) {
    Holder holder;
    // Another node, touched 5 s ago: alive under a 60 s lease, stale under 3 s.
    Plant("nodeB", "200_3", 1, 5);
    EXPECT_FALSE(Claim::Take(target_, me_, 1, 60, &holder));
    EXPECT_EQ(holder.node, "nodeB");
    // The returned claim is a temporary and is released when the statement ends, so the next
    // planted one starts from a free target.
    EXPECT_TRUE(Claim::Take(target_, me_, 1, 3, &holder));
    // This node, a process that is gone: stale at once.
    Plant("nodeA", "300_0", 999999999, 0);
    EXPECT_TRUE(Claim::Take(target_, me_, 1, 60, &holder));
    // An earlier run of this very job (requeued), elsewhere: stale at once.
    Plant("nodeC", "100_1", 4242, 0);
    EXPECT_TRUE(Claim::Take(target_, me_, 1, 60, &holder));
    // Damaged: the lease alone decides.
    std::ofstream(ClaimPath(target_)) << "{\"no";
    // The broken file names no holder to check, and it was written just now, so it is respected
    // until the 60 s run out.
    EXPECT_FALSE(Claim::Take(target_, me_, 1, 60, &holder));
}

TEST_F(Claims, FailureRecordsBelongToTheirEntry) {
    EXPECT_FALSE(ReadFailure(target_, "hash1").has_value());
    // The record is stored for the target but carries the key of the entry that failed, followed
    // by the attempts, the reason and the worker.
    WriteFailure(target_, {"hash1", 2, "in/a.png: no such file", {"nodeB", "200_3", 7, 2, 0, 0}});
    const std::optional<Failure> f = ReadFailure(target_, "hash1");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->attempts, 2);
    EXPECT_EQ(f->reason, "in/a.png: no such file");
    EXPECT_EQ(f->by.node, "nodeB");
    // A record under another key is treated as absent, so a changed entry with the same output
    // does not inherit old failures.
    EXPECT_FALSE(ReadFailure(target_, "hash2").has_value());
    // Clearing needs only the target, whatever key the record was written with.
    ClearFailure(target_);
    EXPECT_FALSE(ReadFailure(target_, "hash1").has_value());
}

}  // namespace

