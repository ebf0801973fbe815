/*
 * Drives MainEntry with handled and unhandled command numbers and checks the returned code, the
 * output record, the order of host calls and what the renderer receives. The fixture supplies the
 * fake host, parameters, output record and world, while the stub behind Renderer() records its
 * arguments and returns or throws what a test sets. The last tests bypass MainEntry and use
 * RunGuarded, RunWithContext and SuiteCache directly. Both levels check the same rule: an acquired
 * suite is released once, however the handler ends.
 */
#include "alloc_count.h"
#include "command_context.h"
#include "fake_host.h"
#include "guard.h"
#include "main_entry.h"
#include "render_stub.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace shelltest {
namespace {

using Calls = std::vector<std::string>;

class MainEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stub outlives a single test, so counters and behaviour left by an earlier one have
        // to be dropped.
        Renderer() = RenderStub{};
        // A non-zero fill makes stray writes visible. It also leaves the message without a
        // terminator.
        std::memset(&output, 0xAB, sizeof output);
        world.flags = 0;
        world.width = 4;
        world.height = 3;
        world.extent = {0, 0, 4, 3};
    }

    HostErr Call(uint32_t command) { return MainEntry(command, &host.input, &output, params.data(), &world); }

    // GoogleTest creates a new fixture for each test, which fits the rule that only one FakeHost
    // may exist at a time.
    FakeHost host;
    ParamSet params;
    OutputRecord output{};
    World world{};
};

TEST_F(MainEntryTest, CommandsWithoutHandlerReturnZeroAndTouchNothing) {
    const OutputRecord before = output;
    // Besides the small numbers, the list has the values on both sides of the signed limit and the
    // largest unsigned one, so a command compared as a signed number is covered.
    for (uint32_t command : {2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 12u, 15u, 16u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Call(command), 0);
        EXPECT_EQ(std::memcmp(&output, &before, sizeof output), 0);
        // Not even the records are read: null ones are fine.
        EXPECT_EQ(MainEntry(command, nullptr, nullptr, nullptr, nullptr), 0);
    }
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(Renderer().calls, 0);
}

TEST_F(MainEntryTest, GlobalSetupAssignsVersionAndAddsFlagBits) {
    struct Case {
        uint32_t version, flags, flags2;
        uint32_t wantFlags, wantFlags2;
    };
    // The version is overwritten, while the flag bits are added to those already there: 0x80000000
    // with 0x06000040 gives 0x86000040, and bits that are already set stay as they were.
    const Case cases[] = {
        {0, 0, 0, 0x06000040u, 0x08000000u},
        {0xFFFFFFFFu, 0x00000001u, 0x00000010u, 0x06000041u, 0x08000010u},
        {0x000B0600u, 0x06000040u, 0x08000000u, 0x06000040u, 0x08000000u},
        {0x12345678u, 0x80000000u, 0xF0000000u, 0x86000040u, 0xF8000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Gives the bytes outside the three fields a known value, so the memcmp with want shows a
        // write to any of them.
        std::memset(&output, 0xCD, sizeof output);
        output.version = c.version;
        output.flags = c.flags;
        output.flags2 = c.flags2;
        OutputRecord want = output;
        want.version = 0x000B0600u;
        want.flags = c.wantFlags;
        want.flags2 = c.wantFlags2;

        EXPECT_EQ(MainEntry(CommandGlobalSetup, &host.input, &output, nullptr, nullptr), 0);
        // The fields are also compared singly, because memcmp alone would not tell which one
        // differs.
        EXPECT_EQ(output.version, 0x000B0600u);
        EXPECT_EQ(output.flags, c.wantFlags);
        EXPECT_EQ(output.flags2, c.wantFlags2);
        EXPECT_EQ(std::memcmp(&output, &want, sizeof output), 0) << "numParams or message changed";
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(MainEntryTest, RenderHandsTheContextToTheRendererAndReturnsItsCode) {
    struct Case {
        int32_t quality;
        int wantHighQuality;
        HostErr renderResult;
    };
    // Only quality 1 counts as high: 2 and -1 must give 0, so a plain non-zero test in the shell
    // would fail here. The last two cases send a positive and a negative renderer code through
    // unchanged.
    for (const Case& c : {Case{1, 1, 0}, Case{0, 0, 0}, Case{2, 0, 0}, Case{-1, 0, 0}, Case{1, 1, 1234},
                          Case{0, 0, -5}}) {
        SCOPED_TRACE(c.quality);
        Renderer() = RenderStub{};
        // The lambda holds c by reference, so it must not be called once the loop is over. SetUp
        // replaces the stub before the next test of this fixture.
        Renderer().behaviour = [&] { return c.renderResult; };
        host.input.quality = c.quality;
        EXPECT_EQ(Call(CommandRender), c.renderResult);
        EXPECT_EQ(Renderer().calls, 1);
        // Addresses are compared here and below: the renderer must get the caller's own records,
        // not copies.
        EXPECT_EQ(Renderer().input, &host.input);
        EXPECT_EQ(Renderer().params, params.data());
        EXPECT_EQ(Renderer().outputWorld, &world);
        EXPECT_EQ(Renderer().highQuality, c.wantHighQuality);
    }
    // Render acquires nothing, so its release pass makes no host call.
    EXPECT_TRUE(host.calls.empty());
}

// No exception may leave MainEntry. A HostCodeError keeps the code it carries, bad_alloc has a
// code of its own, and other throws, even of a plain int, become HostErrInternal.
TEST_F(MainEntryTest, RenderTurnsExceptionsIntoCodes) {
    struct Case {
        const char* what;
        std::function<HostErr()> behaviour;
        HostErr want;
    };
    const Case cases[] = {
        {"host code", [] () -> HostErr { throw zt::HostCodeError{-77}; }, -77},
        {"out of memory", [] () -> HostErr { throw std::bad_alloc(); }, HostErrOutOfMemory},
        {"other std exception", [] () -> HostErr { throw std::runtime_error("x"); }, HostErrInternal},
        {"non-standard exception", [] () -> HostErr { throw 42; }, HostErrInternal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Renderer().behaviour = c.behaviour;
        EXPECT_EQ(Call(CommandRender), c.want);
    }
}

TEST_F(MainEntryTest, NoBasicSuiteFailsBeforeTheHandler) {
    // Render needs the basic suite to be present even though it acquires nothing, so it fails here
    // like the two commands that do.
    host.input.basic = nullptr;
    for (uint32_t command : {CommandRender, CommandUserChangedParam, CommandUpdateParamsUi}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Call(command), HostErrInternal);
    }
    EXPECT_EQ(Renderer().calls, 0);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(host.updates.empty());
}

// The calls leave out records or services that the command needs, and the result has to be an
// error code, not a null access.
TEST_F(MainEntryTest, MissingRecordsFailWithoutCrashing) {
    const InputRecord* input = &host.input;
    EXPECT_EQ(MainEntry(CommandAbout, nullptr, &output, nullptr, nullptr), HostErrInternal);
    EXPECT_EQ(MainEntry(CommandAbout, input, nullptr, nullptr, nullptr), HostErrInternal);
    EXPECT_EQ(MainEntry(CommandGlobalSetup, input, nullptr, nullptr, nullptr), HostErrInternal);
    EXPECT_EQ(MainEntry(CommandParamsSetup, nullptr, &output, nullptr, nullptr), HostErrInternal);
    EXPECT_EQ(MainEntry(CommandRender, nullptr, &output, params.data(), &world), HostErrInternal);
    EXPECT_EQ(MainEntry(CommandRender, input, &output, nullptr, &world), HostErrInternal);
    EXPECT_EQ(MainEntry(CommandRender, input, &output, params.data(), nullptr), HostErrInternal);
    EXPECT_EQ(MainEntry(CommandUserChangedParam, nullptr, &output, params.data(), nullptr), HostErrInternal);
    EXPECT_EQ(MainEntry(CommandUpdateParamsUi, input, &output, nullptr, nullptr), HostErrInternal);

    // The table itself exists but its entries are null, so checking the table pointer is not
    // enough. Since input points at host.input, the calls below see this change.
    UtilityServices noServices{};
    host.input.utils = &noServices;
    EXPECT_EQ(MainEntry(CommandAbout, input, &output, nullptr, nullptr), HostErrInternal);
    EXPECT_EQ(MainEntry(CommandParamsSetup, input, &output, nullptr, nullptr), HostErrInternal);
    // Restored first, so that the missing AddParam is the only thing wrong in the next call.
    host.input.utils = &host.utils;
    host.input.AddParam = nullptr;
    EXPECT_EQ(MainEntry(CommandParamsSetup, input, &output, nullptr, nullptr), HostErrInternal);

    EXPECT_EQ(Renderer().calls, 0);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(MainEntryTest, InterfaceRulesAcquireUpdateAndReleaseOnce) {
    for (uint32_t command : {CommandUserChangedParam, CommandUpdateParamsUi}) {
        SCOPED_TRACE(command);
        // With the log emptied, the second command must show an acquire of its own: no suite is
        // carried over from one command to the next.
        host.calls.clear();
        EXPECT_EQ(Call(command), 0);
        EXPECT_EQ(host.calls, (Calls{kAcquireParamUtils, "UpdateParamUI 5", "UpdateParamUI 7", kReleaseParamUtils}));
    }
}

TEST_F(MainEntryTest, CommandsThirteenAndFourteenMakeTheSameCalls) {
    // Moves the popup from its default 2 to 3 and the checkbox from 0 to 1, so the two commands
    // are compared in a state other than the default one.
    params.defs[4].u.popup.value = 3;
    params.defs[6].u.checkbox.value = 1;
    const HostErr changed = Call(CommandUserChangedParam);
    // The records of the first command are copied before the host's lists are cleared for the
    // second.
    const Calls changedCalls = host.calls;
    const std::vector<UpdateCall> changedUpdates = host.updates;
    host.calls.clear();
    host.updates.clear();
    const HostErr update = Call(CommandUpdateParamsUi);

    EXPECT_EQ(changed, update);
    EXPECT_EQ(changedCalls, host.calls);
    // Fatal, because the loop indexes changedUpdates by the size of the other list.
    ASSERT_EQ(changedUpdates.size(), host.updates.size());
    for (std::size_t i = 0; i < host.updates.size(); ++i) {
        EXPECT_EQ(changedUpdates[i].index, host.updates[i].index);
        EXPECT_EQ(std::memcmp(&changedUpdates[i].record, &host.updates[i].record, sizeof(ParamDef)), 0);
    }
}

// The host's own code is not passed on: 99 and -3 both come back as HostErrInternal. Errors from
// UpdateParamUI behave differently and reach the caller unchanged, as the next test shows.
TEST_F(MainEntryTest, FailedAcquisitionIs516AndReleasesNothing) {
    struct Case {
        const char* what;
        HostErr acquireResult;
        bool givesNull;
    };
    for (const Case& c : {Case{"host error", 99, false}, Case{"host error, negative", -3, false},
                          Case{"success without suite", 0, true}}) {
        for (uint32_t command : {CommandUserChangedParam, CommandUpdateParamsUi}) {
            SCOPED_TRACE(std::string(c.what) + " command " + std::to_string(command));
            host.calls.clear();
            host.acquireResult = c.acquireResult;
            host.acquireGivesNull = c.givesNull;
            EXPECT_EQ(Call(command), HostErrInternal);
            // The log ends with the acquire. Nothing was obtained, so a release would be
            // unbalanced.
            EXPECT_EQ(host.calls, Calls{kAcquireParamUtils});
        }
    }
    EXPECT_TRUE(host.updates.empty());
}

TEST_F(MainEntryTest, UpdateFailureIsReturnedAndTheSuiteStillReleased) {
    // The first update fails with 321, so the one for parameter 7 is not attempted, yet the suite
    // still goes back.
    host.updateResults = {321};
    EXPECT_EQ(Call(CommandUpdateParamsUi), 321);
    EXPECT_EQ(host.calls, (Calls{kAcquireParamUtils, "UpdateParamUI 5", kReleaseParamUtils}));

    host.calls.clear();
    host.updates.clear();
    // Now the first update succeeds and the second fails, so both are logged before the release.
    host.updateResults = {0, -9};
    EXPECT_EQ(Call(CommandUserChangedParam), -9);
    EXPECT_EQ(host.calls, (Calls{kAcquireParamUtils, "UpdateParamUI 5", "UpdateParamUI 7", kReleaseParamUtils}));
}

TEST_F(MainEntryTest, ReleaseFailureIsIgnored) {
    // Code 55 must not replace the handler's 0, and the count of 1 shows that a failed release is
    // not tried again.
    host.releaseResult = 55;
    EXPECT_EQ(Call(CommandUpdateParamsUi), 0);
    EXPECT_EQ(host.Count(kReleaseParamUtils), 1);
}

TEST_F(MainEntryTest, ShellAllocatesNothing) {
    host.updateResults = {};
    for (uint32_t command : std::initializer_list<uint32_t>{CommandAbout, CommandGlobalSetup, CommandParamsSetup, CommandRender,
                             CommandUserChangedParam, CommandUpdateParamsUi, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(command);
        // Ends the unterminated fill from SetUp, or the text of an earlier round, so that the
        // about command starts from an empty message.
        output.message[0] = '\0';
        // Read right before the call, so allocations made by the test itself, such as those for
        // the trace, stay out of the difference. Those of the fake host's services are left out by
        // HostScope.
        const long before = ShellAllocations();
        const HostErr result = Call(command);
        EXPECT_EQ(ShellAllocations(), before);
        EXPECT_EQ(result, 0);
    }
}

// The guard and the context on their own, with handlers that acquire a suite
// and then fail in every way a handler can.
TEST(GuardTest, EveryExitReleasesTheAcquiredSuiteOnce) {
    FakeHost host;
    ParamSet params;
    struct Case {
        const char* what;
        std::function<HostErr()> finish;
        HostErr want;
    };
    const Case cases[] = {
        {"returns 0", [] { return HostErr{0}; }, 0},
        {"returns a host code", [] { return HostErr{17}; }, 17},
        {"throws a host code", [] () -> HostErr { throw zt::HostCodeError{-2}; }, -2},
        {"runs out of memory", [] () -> HostErr { throw std::bad_alloc(); }, HostErrOutOfMemory},
        {"throws something else", [] () -> HostErr { throw std::logic_error("x"); }, HostErrInternal},
        {"throws a non-exception", [] () -> HostErr { throw "text"; }, HostErrInternal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.calls.clear();
        // RunGuarded sees only what the lambda returns or throws, not the context, so the suite
        // has to be released within RunWithContext, also while an exception passes through.
        const HostErr result = zt::RunGuarded([&] {
            return zt::RunWithContext(host.input, params.data(), nullptr, [&](zt::CommandContext& context) {
                const void* first = context.suites.GetSuite(zt::SuiteCache::ParamUtils2);
                // The second request must be served from the cache: it gives the same pointer and
                // adds no second acquire to the log.
                const void* again = context.suites.GetSuite(zt::SuiteCache::ParamUtils2);
                EXPECT_EQ(first, &host.paramUtils);
                EXPECT_EQ(again, first);
                // Runs after the suite was acquired, so each way out is taken while there is
                // something to release.
                return c.finish();
            });
        });
        EXPECT_EQ(result, c.want);
        EXPECT_EQ(host.calls, (Calls{kAcquireParamUtils, kReleaseParamUtils}));
    }
}

TEST(GuardTest, HandlerThatAcquiresNothingReleasesNothing) {
    FakeHost host;
    ParamSet params;
    // The handler throws before asking for a suite, so the clean-up finds nothing to give back,
    // and the out-of-memory code still reaches the caller.
    const HostErr result = zt::RunGuarded([&] {
        return zt::RunWithContext(host.input, params.data(), nullptr,
                                  [](zt::CommandContext&) -> HostErr { throw std::bad_alloc(); });
    });
    EXPECT_EQ(result, HostErrOutOfMemory);
    EXPECT_TRUE(host.calls.empty());
}

TEST(SuiteCacheTest, ReleaseAllGivesBackOnceEvenIfCalledTwice) {
    FakeHost host;
    zt::SuiteCache cache(&host.basic);
    EXPECT_NE(cache.GetSuite(zt::SuiteCache::ParamUtils2), nullptr);
    // The first call must leave nothing marked as held, or the second would add another release to
    // the log.
    cache.ReleaseAll();
    cache.ReleaseAll();
    EXPECT_EQ(host.calls, (Calls{kAcquireParamUtils, kReleaseParamUtils}));
}

}  // namespace
}  // namespace shelltest
