// The command line's side of the option tables: the rows of the job option
// table and the effect's registered parameters as CLI11 options, and what
// they collected handed back to the table's parsers.
#pragma once

#include "commands.h"
#include "edit/job_options.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace raycurtain {

// The rows one command takes, added to it; after parsing, Apply reads what
// was given through the table (in table order) and finishes the options.
class TableOptions {
public:
    TableOptions(CLI::App* app, OptionUse use);
    // Throws UsageError naming the option.
    void Apply(JobOptions& options) const;

private:
    struct Slot {
        const OptionRow* row = nullptr;
        CLI::Option* option = nullptr;
        std::string text;
        std::vector<std::string> texts;  // List rows
        bool flag = false;
    };
    std::vector<std::unique_ptr<Slot>> slots_;
};

// The effect's parameters as options ("--direction"), but skip; keyframes
// says whether their help offers keyframes. The texts land in args.
class EffectOptions {
public:
    EffectOptions(CLI::App* app, const std::vector<ParamDesc>& descs, bool keyframes, const std::string& skip);
    // The values as given, after parsing.
    const EffectArgs& Given();

private:
    EffectArgs args_;
    std::vector<CLI::Option*> options_;
};

// CLI11's own messages, put in the tool's words: "<thing>: <reason>".
// commands lists the commands for the message that none was given.
std::string OwnWords(const CLI::ParseError& e, const std::string& commands);

}  // namespace raycurtain
