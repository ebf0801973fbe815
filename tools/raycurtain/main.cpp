// raycurtain: the ZT Raycurtain effect on the command line.
//   raycurtain info | render | transition | batch | demo | preview   (each takes --help)
// Exit codes: 0 success, 1 a file, the module or a render failed, 2 the
// command line was wrong (unknown option, bad or out-of-range value).
#include "batch/batch.h"
#include "cli_options.h"
#include "commands.h"
#include "common/console.h"
#include "common/error.h"
#include "common/memory_limit.h"
#include "common/suggest.h"
#include "common/text.h"
#include "edit/effect_options.h"
#include "edit/transition.h"
#include "media/atomic_output.h"
#include "preview/guard.h"
#include "preview/preview.h"
#include "reference.h"

#include <CLI/CLI.hpp>
#include <standin/host.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

namespace {

using namespace raycurtain;

// --module must be known before the command line is built: the effect
// options come from the module's registration.
std::string PreScanModule(int argc, char** argv) {
    // Starts at 1 to skip the program name. The first match wins, and an empty result means that
    // the option was not given.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A bare "--" ends the options, so a later "--module" would be an ordinary argument.
        if (arg == "--") break;
        // A "--module" at the very end has no value to return here; it is left to the real parser
        // to report.
        if (arg == "--module" && i + 1 < argc) return argv[i + 1];
        // rfind at position 0 tests for the prefix, and 9 is its length: "--module=fx.so" gives
        // "fx.so".
        if (arg.rfind("--module=", 0) == 0) return arg.substr(9);
    }
    return {};
}

// Holds one of two states: module set, descs read and error unused, or module empty and error
// saying why. path is filled in both, for the messages.
struct LoadedModule {
    std::string path;
    std::optional<standin::Module> module;
    std::vector<ParamDesc> descs;
    std::string error;
};

// A failure is recorded rather than thrown, so that help and usage errors still work without a
// module. The host and effect exist only to read the parameter list and are gone when this
// returns.
LoadedModule LoadModule(const std::string& path) {
    LoadedModule loaded;
    loaded.path = path;
    try {
        // Loaded into the optional first, because the effect below is created from the module
        // stored there.
        loaded.module.emplace(standin::Module::Load(path));
        standin::Host host(1);
        standin::Effect effect(host, *loaded.module);
        loaded.descs = DescsFromEffect(effect);
    } catch (const std::exception& e) {
        // The load may have succeeded and the host or effect failed afterwards. Without the reset
        // NeedModule would hand out a module whose parameters were never read.
        loaded.module.reset();
        loaded.error = e.what();
    }
    return loaded;
}

// Raises the failure that LoadModule recorded. The commands call it from their run functions, not
// while they are being set up, so only a command that really runs needs the module.
const standin::Module& NeedModule(const LoadedModule& loaded) {
    if (!loaded.module) throw ToolError(loaded.path, "cannot load the effect module (" + loaded.error + ")");
    return *loaded.module;
}

// What every command shares: the module, and the tool-wide options, known
// once the command line is parsed.
struct Tool {
    // Filled before the commands are built, since their effect options come from loaded.descs.
    LoadedModule loaded;
    // Written twice: first by PreScanModule, then by the parser, to which AddCommon binds this
    // same string.
    std::string moduleOption;
    // The parser lets only one of these be set; ConfigureTool declares them as excluding each
    // other.
    bool overwrite = false, noOverwrite = false;
    // Appended to the pages of the commands with effect options.
    std::string ModuleNote() const {
        return loaded.module ? std::string()
                             : "\nEffect options are missing: the module " + loaded.path + " did not load (" +
                                   loaded.error + ").";
    }
    // Neither flag means Refuse. Meaningful only after parsing, so it is called from the run
    // functions and not while options are being registered.
    Overwrite Policy() const {
        return overwrite ? Overwrite::Always : noOverwrite ? Overwrite::Never : Overwrite::Refuse;
    }
};

// A command: its page on the command line, and what runs when it is chosen.
struct Command {
    // Owned by the main CLI::App, so this pointer is good only while that object lives.
    CLI::App* app;
    // Returns the exit code of the process. The functions stored here hold a reference to the
    // Tool, which must outlive them.
    std::function<int()> run;
};

// Binds by reference, so module and quiet must still exist when the command line is parsed. Pass
// null for quiet where a command has no such flag, as info and preview do. The main app and the
// six commands share one module string, so the option may stand before or after the command.
void AddCommon(CLI::App* app, std::string& module, bool* quiet) {
    app->add_option("--module", module,
                    "effect module to load (default: $ZT_RAYCURTAIN_MODULE, else the installed or built one)");
    if (quiet != nullptr) app->add_flag("-q,--quiet", *quiet, "no progress and no summary on stderr");
}

Command InfoCommand(CLI::App& app, Tool& tool) {
    CLI::App* info = app.add_subcommand("info", "show the module's properties, About text and parameters");
    AddCommon(info, tool.moduleOption, nullptr);
    // NeedModule sits inside the lambda, so building the command does not fail when the module is
    // missing.
    return {info, [&tool] { return RunInfo(NeedModule(tool.loaded), std::cout); }};
}

// The state of render and transition: the table's options, the effect's,
// the tool-wide ones.
struct JobCommand {
    // The parser writes quiet straight into it; options and the overwrite policy are filled by
    // Finish.
    JobArgs args;
    // Optional because it can only be constructed once the subcommand exists; the builder emplaces
    // it, and Finish relies on that.
    std::optional<TableOptions> table;
    std::optional<EffectOptions> effect;

    // Call it after parsing and before the job starts: it turns the parsed table into JobOptions,
    // sets the memory limit and settles the overwrite policy. A limit of 0 leaves memory as it is.
    void Finish(const Tool& tool) {
        table->Apply(args.options);
        if (args.options.maxMemoryMiB != 0) SetMemoryLimitMiB(args.options.maxMemoryMiB);
        args.write.overwrite = tool.Policy();
    }
};

Command RenderCommand(CLI::App& app, Tool& tool) {
    // Shared, because the parser keeps references into the state and the returned lambda uses it
    // after this function has returned. The lambda's copy of the pointer keeps it alive as long as
    // the Command.
    auto state = std::make_shared<JobCommand>();
    CLI::App* render = app.add_subcommand("render", "render one frame of the effect from an image");
    state->table.emplace(render, kUseRender);
    AddCommon(render, tool.moduleOption, &state->args.quiet);
    // Render takes the completion as an ordinary option, as the example below shows. Transition
    // passes true and kAnimatedParam here instead, since there the frames drive that value.
    state->effect.emplace(render, tool.loaded.descs, false, "");
    render->footer("Example: raycurtain render -i in.png -o out.png --completion 40 --shape square --direction 30" +
                   tool.ModuleNote());
    // The state is captured by value and the tool by reference. Finish must come first, because
    // RunRender reads the options it fills in.
    return {render, [state, &tool] {
                state->Finish(tool);
                return RunRender(NeedModule(tool.loaded), tool.loaded.descs, state->effect->Given(), state->args);
            }};
}

Command TransitionCommand(CLI::App& app, Tool& tool) {
    auto state = std::make_shared<JobCommand>();
    CLI::App* transition = app.add_subcommand(
        "transition", "render a whole transition from A (to B): \"Completion\" runs from 0 to 100 over the frames");
    state->table.emplace(transition, kUseTransition);
    AddCommon(transition, tool.moduleOption, &state->args.quiet);
    // Built from the module's parameters with kAnimatedParam named as the animated one. When the
    // user gives that option all the same, Unexpected explains it instead of suggesting another
    // name.
    state->effect.emplace(transition, tool.loaded.descs, true, kAnimatedParam);
    transition->footer(
        "Transition frame i of N gets \"Completion\" 100*e(i/(N-1)) with e the easing. Other parameters take one\n"
        "value or keyframes value@frame (frames of the transition from 0), interpolated linearly and held\n"
        "outside: --direction 0@0,90@47. A clip shorter than the transition holds its last frame (with a warning).\n"
        "Examples: raycurtain transition -a a.png -b b.png -o out.mp4 --seconds 2 --shape round\n"
        "          raycurtain transition -a a.mp4 -b b.mp4 -o edit.mp4 --edit overlap --seconds 1 --b-start 2" +
        tool.ModuleNote());
    return {transition, [state, &tool] {
                state->Finish(tool);
                return RunTransitionCommand(NeedModule(tool.loaded), tool.loaded.descs, state->effect->Given(),
                                            state->args);
            }};
}

// The state of a command that takes its own arguments and the table's
// --threads.
template <typename Args>
struct CommandState {
    // Options bound to members are written by the parser; the rest is filled by the command's
    // lambda just before it runs.
    Args args;
    std::optional<TableOptions> table;
};

// The batch keys, as the table lists them, in lines of help width.
std::string EntryKeyLines() {
    // text collects finished lines, line the one being filled. It starts with the heading, so the
    // first key is set off by a space like the others.
    std::string text, line = "Entry keys:";
    for (const std::string& key : BatchEntryKeys()) {
        // The 2 stands for the space and the comma. With 90 characters in the line, a key of 8
        // just fits at 100 and a key of 9 starts a new line.
        if (line.size() + key.size() + 2 > 100) {
            text += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + key + ",";
    }
    // The last line has not been moved to text yet, so it is added here. The sentence ends in a
    // comma because BatchCommand's footer continues it.
    return text + line + "\nand every effect option of the transition command without its dashes (shape, direction, ...),\n";
}

Command BatchCommand(CLI::App& app, Tool& tool) {
    auto state = std::make_shared<CommandState<BatchArgs>>();
    // Only a short name for registering options; the object belongs to the shared state, which the
    // lambda captures instead.
    BatchArgs& b = state->args;
    CLI::App* batch = app.add_subcommand(
        "batch", "render every transition of a JSON or CSV manifest, or one task's share of them");
    batch->add_option("JOBS", b.jobs, "the manifest: a JSON array of entries or a CSV file with a header row")
        ->required();
    batch->add_flag("--check", b.check, "check every entry and open every input; render nothing");
    batch->add_option("--task-index", b.taskIndex,
                      "this task's number, from 0 (default: from SLURM_ARRAY_TASK_ID, else 0)")
        ->group("Sharing the work");
    batch->add_option("--task-count", b.taskCount,
                      "how many tasks share the work (default: the Slurm array's size, else 1)")
        ->group("Sharing the work");
    batch->add_option("--split-frames", b.splitFrames,
                      "K: render entries longer than K frames as segments of K frames, joined afterwards")
        ->group("Sharing the work");
    batch->add_option("--frame-range", b.frameRange,
                      "START-END: render only these frames (from 0) of one entry, as a segment")
        ->group("Sharing the work");
    batch->add_option("--entry", b.entry, "N: only the N-th entry (from 1)")->group("Sharing the work");
    batch->add_flag("--join", b.join,
                    "the step after all tasks, whatever their state: render what no task finished or is doing, "
                    "join the segments of split entries, name the items that failed and the command that resumes")
        ->group("Sharing the work");
    batch->add_flag("--exact-join", b.exactJoin,
                    "segments of .mp4 (H.264) lossless, encoded once at the join: the output equals an unsplit "
                    "render, at the cost of that encode. Without it they are encoded as H.264 and joined by stream "
                    "copy, within the codec's loss; .mkv (FFV1) and .mov (ProRes) segments join exactly either way. "
                    "Give it to the tasks and to the join alike")
        ->group("Sharing the work");
    batch->add_option("--items", b.items,
                      "LIST: only these items, as --list-pending prints them: N (entry N), N:START-END (a segment)")
        ->group("Sharing the work");
    batch->add_flag("--status", b.status,
                    "print every entry and segment: done, running, partial, failed or pending, with frames, node and "
                    "attempt, and what the whole waits for; render nothing (exit 0 when all is done)")
        ->group("Farm");
    batch->add_flag("--plan", b.plan,
                    "print each task's share (or --task-index I's) for --task-count N; render nothing")
        ->group("Farm");
    batch->add_flag("--list-pending", b.listPending,
                    "print the ids of the items not done, for --items (what a resume submits); render nothing")
        ->group("Farm");
    // The default in the help text comes from the constant, so the two cannot drift apart. The
    // lease below does the same.
    batch->add_option("--retries", b.retries,
                      "N: attempts after a failed one, in the same run (default " + std::to_string(kDefaultRetries) +
                          "); each reason is logged")
        ->group("Farm");
    batch->add_option("--lease", b.leaseSeconds,
                      "SECONDS: a claim on an item not renewed for this long is abandoned (its holder died) and "
                      "taken over (default " + std::to_string(kDefaultLeaseSeconds) + ")")
        ->group("Farm");
    batch->add_option("--submission", b.submission,
                      "ID: first compare the manifest, the inputs and the output folders with what submission ID "
                      "saw (its markers); stop if they differ")
        ->group("Farm");
    batch->add_option("--mark-submission", b.markSubmission,
                      "ID: with --check, write the markers --submission ID compares with")
        ->group("Farm");
    batch->add_flag("--strict", b.strict,
                    "render nothing when an entry is invalid (default: report every problem, render the valid "
                    "entries, exit 1)");
    batch->add_flag("--force", b.force, "render again what the sidecars record as finished");
    state->table.emplace(batch, kUseBatch);
    AddCommon(batch, tool.moduleOption, &b.quiet);
    batch->footer(EntryKeyLines() +
                  "with the same values and keyframes. Relative paths are relative to the manifest's folder.\n"
                  "Output folders (a sequence's too) are created when missing.\n"
                  "Every entry is checked first and every problem reported; the valid entries render (--strict: none).\n"
                  "A finished output gets a sidecar <output>.raycurtain.json; a rerun skips what it records.\n"
                  "While a process renders an item it holds a claim beside it; others leave the item to it.\n"
                  "Exit codes: 0 every item succeeded or was finished before, 1 an entry is invalid or an item\n"
                  "failed, 2 bad command line.\n"
                  "Example: raycurtain batch jobs.csv --task-index 0 --task-count 4 --split-frames 48" +
                  tool.ModuleNote());
    return {batch, [state, &tool] {
                JobOptions options;
                state->table->Apply(options);
                // Copied only when the option was given, so that otherwise the value already in
                // BatchArgs stands. Demo and preview copy it in any case.
                if (options.threadsGiven) state->args.threads = options.host.threads;
                // Batch follows the full policy: without a flag it is Refuse, unlike the demo.
                state->args.write.overwrite = tool.Policy();
                return RunBatch(NeedModule(tool.loaded), tool.loaded.descs, state->args);
            }};
}

Command DemoCommand(CLI::App& app, Tool& tool) {
    auto state = std::make_shared<CommandState<DemoArgs>>();
    CLI::App* demo = app.add_subcommand("demo", "render a demo from generated pictures: a video and a contact sheet");
    demo->add_option("--output-dir", state->args.outputDir,
                     "folder for demo.mp4 and contact_sheet.png (default ./raycurtain-demo)");
    state->table.emplace(demo, kUseDemo);
    AddCommon(demo, tool.moduleOption, &state->args.quiet);
    return {demo, [state, &tool] {
                JobOptions options;
                state->table->Apply(options);
                state->args.threads = options.host.threads;
                // Only -n changes anything. With -y or no flag, DemoArgs keeps its own Always, so
                // a second run replaces the first one's files.
                if (tool.noOverwrite) state->args.write.overwrite = Overwrite::Never;
                return RunDemo(NeedModule(tool.loaded), state->args, std::cout);
            }};
}

Command PreviewCommand(CLI::App& app, Tool& tool) {
    auto state = std::make_shared<CommandState<PreviewArgs>>();
    PreviewArgs& p = state->args;
    CLI::App* preview = app.add_subcommand(
        "preview", "show the effect live in the browser on your pictures or clips, with the controls the module registers");
    preview->add_option("-a", p.a, "A: a picture, a video or a sequence like a_%04d.png")->type_name("FILE")->required();
    preview->add_option("-b", p.b, "B, shown where A is wiped away; same size as A. Without B: a checkerboard")
        ->type_name("FILE");
    preview->add_option("--bind", p.bind,
                        "address to listen on (default 127.0.0.1, this machine only); 0.0.0.0 or :: opens it to "
                        "every network, with a warning")
        ->type_name("ADDR");
    preview->add_option("--token", p.token,
                        "the token the page's address carries (default: a new random one each start); fix it to "
                        "keep bookmarks working, 16 to 128 letters, digits, - or _")
        ->type_name("TEXT");
    state->table.emplace(preview, kUsePreview);
    AddCommon(preview, tool.moduleOption, nullptr);
    // A default-constructed set of limits, read only for the numbers in the help text below.
    const preview::ConnectionLimits limits;
    preview->footer(
        "Open the printed address in a browser; Ctrl-C stops the server. With a clip or a sequence (or any\n"
        "timeline option), A and B lie on the timeline the transition command cuts from the same options.\n"
        "Who may use it: the server answers only requests naming it by its address (or localhost), so\n"
        "another site pointed here by DNS is refused; its API answers only the page itself (no other\n"
        "origin) with the token of the printed address, which a page elsewhere cannot know. Anyone with the\n"
        "address and token sees the pictures: share it only with whom may. A client gets " +
        std::to_string(limits.requestSeconds) + " s to send a\nrequest and one address at most " +
        std::to_string(limits.perAddress) + " connections at once.\n"
        "Example: raycurtain preview -a a.mp4 -b b.mp4 --seconds 1 --edit overlap" + tool.ModuleNote());
    return {preview, [state, &tool] {
                JobOptions options;
                // Everything below reads options, so the table has to be applied first.
                state->table->Apply(options);
                PreviewArgs& args = state->args;
                args.threads = options.host.threads;
                // A negative port means that none was given and leaves PreviewArgs' own value; 0
                // is passed on as a real choice.
                if (options.port >= 0) args.port = static_cast<int>(options.port);
                if (options.maxMemoryMiB != 0) SetMemoryLimitMiB(options.maxMemoryMiB);
                // The parsed values travel in timing and easing, while timingGiven below carries
                // the same rows as the user wrote them.
                args.timing = options.timing;
                args.easing = options.easing;
                // Every row the preview takes besides these is the server's own.
                for (const auto& [name, text] : options.given) {
                    // With --seconds 1 --port 8000 only the pair seconds, 1 is added. A new table
                    // row that is not about timing must be excluded here as well.
                    if (name != "port" && name != "threads" && name != "max-memory") args.timingGiven.emplace_back(name, text);
                }
                args.moduleOption = tool.moduleOption;
                return RunPreview(NeedModule(tool.loaded), args, std::cout);
            }};
}

// "info, render, ..., preview or help".
std::string CommandList(const std::vector<Command>& commands) {
    // These pointers refer to the names inside the CLI::App objects, so nothing is copied; they
    // are used up by JoinChoices before the vector goes.
    std::vector<const char*> names;
    for (const Command& c : commands) names.push_back(c.app->get_name().c_str());
    // Added by hand, because help is not one of the Commands: its page needs the finished list.
    names.push_back("help");
    return JoinChoices(names);
}

// Must run before any command is added: CLI11 subcommands take over settings such as the
// fallthrough and the footer from their parent at the moment they are created.
void ConfigureTool(CLI::App& app, Tool& tool) {
    // Zero commands is allowed here so that Parse can report a missing one in the tool's own
    // words. Two commands in one call are refused.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", "raycurtain 1.6.0");
    app.footer("Run 'raycurtain demo' first: it needs no input files.\n"
               "Exit codes: 0 success, 1 file or render failure, 2 bad command line.");
    app.get_formatter()->column_width(34);
    AddCommon(&app, tool.moduleOption, nullptr);
    // Global, as ffmpeg's; accepted after the command too.
    app.fallthrough();
    app.add_flag("-y,--overwrite", tool.overwrite, "replace existing output files (default: refuse)");
    // get_option looks up an option that already exists, so --overwrite has to be registered
    // first.
    app.add_flag("-n,--no-overwrite", tool.noOverwrite, "never replace an existing output file, not even the demo's")
        ->excludes(app.get_option("--overwrite"));
}

// What the command line held that no command takes, in the order written,
// with the closest command or option to the first word not understood.
std::string Unexpected(const CLI::App& app, const std::string& choose) {
    // true includes the words left over inside subcommands, not just those of the main app.
    const std::vector<std::string> extra = app.remaining(true);
    const std::vector<CLI::App*> chosen = const_cast<CLI::App&>(app).get_subcommands();
    // Null when no command was recognised; the code below depends on that to tell an unknown
    // command from an unknown option.
    const CLI::App* command = chosen.empty() ? nullptr : chosen.back();
    // A first word without a leading dash can only have been meant as a command. One with a dash
    // is handled as an option further down.
    if (command == nullptr && !extra.empty() && extra[0].rfind('-', 0) != 0) {
        std::vector<std::string> names;
        // The filter accepts everything, which lists all registered commands, help included;
        // without a filter only the chosen ones come back.
        for (const CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(c->get_name());
        const std::string near = Closest(extra[0], names);
        return "command line: unknown command '" + extra[0] + "'" + (near.empty() ? "" : " (did you mean " + near + "?)") +
               "; " + choose;
    }
    std::string words, suggestion;
    // The message repeats all the words left over, but the loop after this looks for a suggestion
    // for the first long option only.
    for (const std::string& word : extra) words += (words.empty() ? "" : " ") + word;
    for (const std::string& word : extra) {
        // Skips short options and plain values, which have no long name to compare.
        if (word.rfind("--", 0) != 0) continue;
        // Cuts off an attached value: "--shpae=round" is compared as "--shpae". Without "=" the
        // whole word stays.
        const std::string name = word.substr(0, word.find('='));
        if (command != nullptr && command->get_name() == "transition" && name == "--" + OptionName(kAnimatedParam)) {
            return name + ": " + kAnimatedNote;
        }
        std::vector<std::string> options;
        // The main app's options count too, since fallthrough accepts them after a command.
        // command may be null here.
        for (const CLI::App* scope : {command, &app}) {
            if (scope == nullptr) continue;
            for (const CLI::Option* o : scope->get_options()) {
                // The library stores long names without dashes, so they are put back to match the
                // form of name.
                for (const std::string& l : o->get_lnames()) options.push_back("--" + l);
            }
        }
        suggestion = Closest(name, options);
        break;
    }
    return "command line: unexpected " + words + " (" + (suggestion.empty() ? "" : "did you mean " + suggestion + "? ") +
           "see raycurtain help" + (command != nullptr ? " " + command->get_name() : std::string()) + ")";
}

// Parses the command line; the exit code when that already ends the run
// (help, version, a mistake).
std::optional<int> Parse(CLI::App& app, int argc, char** argv, const std::string& choose) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Order matters: help, version and extras errors all derive from ParseError, so the
        // general handler must stay last. exit prints the page and gives the code to return.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        // Unexpected builds its text from the leftover words, so it is used only when there are
        // some.
        const std::string message = app.remaining(true).empty() ? OwnWords(e, choose) : Unexpected(app, choose);
        // Printed directly because the message already says what it is about, unlike PrintError's
        // separate subject and reason.
        std::fprintf(Console(), "raycurtain: error: %s\n", message.c_str());
        return 2;
    } catch (const CLI::ParseError& e) {
        PrintError(OwnWords(e, choose));
        return 2;
    }
    // Parsing succeeds without a command, so that case is caught here. help is a subcommand as
    // well and passes.
    if (app.get_subcommands().empty()) {
        PrintError("command line", "no command given (" + choose + ")");
        return 2;
    }
    // An empty result tells Run to go on; any number, 0 included, ends the program.
    return std::nullopt;
}

// "raycurtain help [COMMAND]": the same page as --help.
int ShowHelp(CLI::App& app, const std::vector<Command>& commands, const std::string& topic, const std::string& choose) {
    if (topic.empty()) {
        // App::help() would show the help command's own page once it is selected.
        std::cout << app.get_formatter()->make_help(&app, "raycurtain", CLI::AppFormatMode::Normal);
        return 0;
    }
    // Filled while searching, so it holds every command by the time the search has failed and
    // Closest needs it.
    std::vector<std::string> names;
    for (const Command& c : commands) {
        if (c.app->get_name() == topic) {
            // Uses the main app's formatter with the full name, so the usage line reads
            // "raycurtain render" and not just "render".
            std::cout << app.get_formatter()->make_help(c.app, "raycurtain " + topic, CLI::AppFormatMode::Normal);
            return 0;
        }
        names.push_back(c.app->get_name());
    }
    // May be empty when nothing is similar; the message then only lists the choices.
    const std::string near = Closest(topic, names);
    throw ToolError("help", "no command '" + topic + "' (" + (near.empty() ? "" : "did you mean " + near + "? ") + choose + ")",
                    ErrorKind::Usage);
}

// The order is fixed: the module is loaded before the options are built, the options before
// parsing, and a command runs only after Parse lets it. tool is declared before app and commands,
// which hold references into it, so it is destroyed last.
int Run(int argc, char** argv) {
    Tool tool;
    tool.moduleOption = PreScanModule(argc, argv);
    // A failed load does not stop the run here; it is kept in tool.loaded until a command asks for
    // the module.
    tool.loaded = LoadModule(ResolveModulePath(tool.moduleOption));

    CLI::App app{"raycurtain: renders the ZT Raycurtain transition (a wipe whose edge throws light rays)", "raycurtain"};
    ConfigureTool(app, tool);
    // A braced list is evaluated from left to right, so this is also the order in which the
    // commands are registered and listed.
    const std::vector<Command> commands = {InfoCommand(app, tool),  RenderCommand(app, tool),
                                           TransitionCommand(app, tool), BatchCommand(app, tool),
                                           DemoCommand(app, tool),  PreviewCommand(app, tool)};
    // Made once and handed to each place that reports a missing or unknown command.
    const std::string choose = "choose " + CommandList(commands);
    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "show this help, or a command's: raycurtain help transition");
    // Optional: a plain "raycurtain help" leaves helpTopic empty, which ShowHelp takes as the main
    // page.
    help->add_option("command", helpTopic, CommandList(commands));

    // For the build, which installs what they write (not in --help).
    if (argc == 2 && std::string(argv[1]) == "--man-page") return WriteManPage(app, std::cout), 0;
    // Recognised only as the sole argument and before Parse, which does not know these words. By
    // now all commands are registered, so the output covers them.
    if (argc == 2 && std::string(argv[1]) == "--bash-completion") return WriteCompletion(app, Shell::Bash, std::cout), 0;
    if (argc == 2 && std::string(argv[1]) == "--zsh-completion") return WriteCompletion(app, Shell::Zsh, std::cout), 0;
    if (const std::optional<int> code = Parse(app, argc, argv, choose)) return *code;
    // Asked before the loop, because help is not among the commands.
    if (help->parsed()) return ShowHelp(app, commands, helpTopic, choose);
    for (const Command& c : commands) {
        // At most one command can have been chosen, so the first match is the only one.
        if (c.app->parsed()) return c.run();
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a pipe whose reader has gone, such as an ffmpeg that exited, then fails with an
    // error the code can handle instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Installed before Run, so it is in place before the first temporary file can be made.
    raycurtain::RemoveTemporaryFilesOnInterrupt();
    try {
        // The handlers run from the specific to the general; std::bad_alloc is a std::exception
        // and would otherwise be reported as internal.
        return Run(argc, argv);
    } catch (const ToolError& e) {
        PrintError(e.thing(), e.reason());
        // Only ToolError chooses its exit code, so a usage mistake found late, such as an unknown
        // help topic, can still differ from a failed render. The other handlers fall through to
        // the 1 at the end.
        return ExitCodeFor(e.kind());
    } catch (const standin::ThreadStartError& e) {
        // The system's limit, not the command line's: exit 1, with the count that did start.
        PrintError("threads", std::string(e.what()) + "; try --threads " + std::to_string(e.started()) + " or fewer");
    } catch (const standin::HostError& e) {
        PrintError("host", e.what());
    } catch (const std::bad_alloc&) {
        PrintError("memory", "out of memory");
    } catch (const std::exception& e) {
        PrintError("internal", e.what());
    }
    return 1;
}
