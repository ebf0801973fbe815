/*
 * Registers the job option rows and the effect's parameters with CLI11 and hands what was typed to
 * the table's parsers. The constructors bind each option to storage inside the object, CLI11 fills
 * that storage while parsing, and only then may Apply or Given read it, so the objects must
 * outlive the parse. How often an option occurred, not whether its text is empty, decides if it
 * was given. OwnWords rewrites the parse errors CLI11 throws.
 */
#include "cli_options.h"

#include "common/error.h"
#include "common/text.h"
#include "edit/effect_options.h"

namespace raycurtain {

TableOptions::TableOptions(CLI::App* app, OptionUse use) {
    for (const OptionRow* row : OptionsFor(use)) {
        // CLI11 keeps references to the slot's flag and texts, so each slot has its own heap
        // address that stays put while slots_ grows.
        auto slot = std::make_unique<Slot>();
        slot->row = row;
        const std::string names =
            (*row->shortName != '\0' ? "-" + std::string(row->shortName) + "," : std::string()) + DashedName(row->name);
        const std::string help = OptionHelp(*row);
        switch (row->type) {
        case OptionType::Flag: slot->option = app->add_flag(names, slot->flag, help); break;
        case OptionType::List: slot->option = app->add_option(names, slot->texts, help); break;
        default: slot->option = app->add_option(names, slot->text, help); break;
        }
        if (const std::string value = OptionValueName(*row); !value.empty()) slot->option->type_name(value);
        if (*row->group != '\0') slot->option->group(row->group);
        if (row->required) slot->option->required();
        slots_.push_back(std::move(slot));
    }
}

void TableOptions::Apply(JobOptions& options) const {
    for (const auto& slot : slots_) {
        // A row that was not given leaves its field in options untouched, so the default there
        // survives.
        if (slot->option->count() == 0) continue;
        switch (slot->row->type) {
        case OptionType::Flag: ApplyOption(*slot->row, "true", options); break;
        case OptionType::List:
            for (const std::string& text : slot->texts) ApplyOption(*slot->row, text, options);
            break;
        default: ApplyOption(*slot->row, slot->text, options); break;
        }
    }
    // Runs after the last row, and even when no option was given.
    FinishJobOptions(options, Naming::Dashes);
}

EffectOptions::EffectOptions(CLI::App* app, const std::vector<ParamDesc>& descs, bool keyframes,
                             const std::string& skip) {
    // Sized once, before the loop: the options below hold references to these elements, and a
    // later resize would leave them dangling.
    args_.text.assign(descs.size(), std::string());
    args_.given.assign(descs.size(), 0);
    options_.assign(descs.size(), nullptr);
    for (size_t i = 0; i < descs.size(); ++i) {
        const ParamDesc& desc = descs[i];
        if (desc.name == skip) continue;
        const std::string name = DashedName(desc.option);
        const std::string description = DescribeParam(desc, keyframes);
        if (desc.kind == ParamDesc::Kind::Checkbox) {
            options_[i] = app->add_flag(name, args_.given[i], description)->group("Effect parameters");
        } else {
            options_[i] = app->add_option(name, args_.text[i], description)->group("Effect parameters");
            if (desc.kind == ParamDesc::Kind::Popup) options_[i]->type_name(ChoiceList(desc));
        }
    }
}

const EffectArgs& EffectOptions::Given() {
    for (size_t i = 0; i < options_.size(); ++i) {
        // CLI11 counts occurrences for text options too, which nothing else records; a skipped
        // parameter has no option and stays 0.
        if (options_[i] != nullptr) args_.given[i] = static_cast<int>(options_[i]->count());
    }
    return args_;
}

std::string OwnWords(const CLI::ParseError& e, const std::string& commands) {
    const std::string what = e.what();
    const size_t colon = what.find(':');
    // The option is what precedes the first colon, if the message starts with a dash: "--crf: 1
    // required" gives "--crf".
    const std::string option = what.rfind('-', 0) == 0 && colon != std::string::npos ? what.substr(0, colon) : "";
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        if (what.find("subcommand") != std::string::npos) return "command line: no command given (" + commands + ")";
        const size_t is = what.find(" is required");
        // "--output is required" becomes "--output: this option is required".
        return (is != std::string::npos ? what.substr(0, is) : std::string("command line")) +
               ": this option is required";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && !option.empty()) {
        if (what.find("missing") != std::string::npos) return option + ": needs a value";
        return option + ": given more than once (give it once)";
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const size_t at = what.find(": ");
        return "command line: unexpected " + (at != std::string::npos ? what.substr(at + 2) : what) +
               " (see raycurtain help)";
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) {
        // The 10 added below is the length of " excludes ": "--a excludes --b" becomes "--a:
        // cannot be given with --b".
        const size_t at = what.find(" excludes ");
        if (at != std::string::npos) return what.substr(0, at) + ": cannot be given with " + what.substr(at + 10);
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) {
        // The value options bound above store plain text, which needs no conversion, so among them
        // only a flag given a value ends here.
        return (option.empty() ? std::string("command line") : option) + ": takes no value";
    }
    return "command line: " + what;
}

}  // namespace raycurtain
