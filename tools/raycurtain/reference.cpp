#include "reference.h"

#include "common/text.h"

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace raycurtain {

namespace {

std::vector<const CLI::App*> Commands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// Options as help lists them: those in a group (a hidden option has none).
std::vector<const CLI::Option*> Shown(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return !o->get_group().empty(); });
}

// Text for roff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string Roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    std::string safe;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
        safe += line + "\n";
    }
    if (!safe.empty()) safe.pop_back();
    return safe;
}

// "-o,--output FILE": the names and the value as help shows them.
std::string Synopsis(const CLI::Option& o) {
    std::string names = o.get_name(true, true);
    const std::string type = o.get_type_name();
    if (o.get_expected_min() > 0 && !type.empty()) names += " " + type;
    return names;
}

void WriteOptions(const CLI::App& command, std::ostream& out) {
    std::vector<std::string> groups;
    for (const CLI::Option* o : Shown(command)) {
        if (std::find(groups.begin(), groups.end(), o->get_group()) == groups.end()) groups.push_back(o->get_group());
    }
    for (const std::string& group : groups) {
        if (group != "Options") out << ".SS " << Roff(group) << "\n";
        for (const CLI::Option* o : Shown(command)) {
            if (o->get_group() != group || o->get_name() == "--help") continue;
            out << ".TP\n.B " << Roff(Synopsis(*o)) << (o->get_required() ? " (required)" : "") << "\n"
                << Roff(o->get_description()) << "\n";
        }
    }
}

// An option's fixed choices, when its value name lists them ("a|b|c").
std::vector<std::string> Choices(const CLI::Option& o) {
    const std::string type = o.get_type_name();
    if (type.find('|') == std::string::npos) return {};
    return Split(type, '|');
}

std::string Words(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// Every spelling of the options of command (and the tool-wide ones).
std::vector<std::string> OptionWords(const CLI::App& command) {
    std::vector<std::string> words;
    for (const CLI::Option* o : Shown(command)) {
        if (o->get_positional()) continue;
        for (const std::string& s : o->get_snames()) words.push_back("-" + s);
        for (const std::string& l : o->get_lnames()) words.push_back("--" + l);
    }
    return words;
}

}  // namespace

void WriteManPage(const CLI::App& app, std::ostream& out) {
    out << ".\\\" Written by raycurtain from its own command line; do not edit.\n"
        << ".TH RAYCURTAIN 1 \"\" \"raycurtain\" \"User Commands\"\n"
        << ".SH NAME\nraycurtain \\- " << Roff(app.get_description().substr(app.get_description().find(": ") + 2))
        << "\n.SH SYNOPSIS\n.B raycurtain\n.I command\n[\\fIoptions\\fR]\n.br\n.B raycurtain help\n[\\fIcommand\\fR]\n"
        << ".SH DESCRIPTION\nThe commands, each with its options as \\fBraycurtain\\fR \\fIcommand\\fR \\fB\\-\\-help\\fR "
           "shows them.\n";
    out << ".SH OPTIONS\nThese hold for every command.\n";
    WriteOptions(app, out);
    for (const CLI::App* command : Commands(app)) {
        out << ".SH \"RAYCURTAIN " << Roff(Lower(command->get_name())) << "\"\n" << Roff(command->get_description())
            << "\n";
        for (const CLI::Option* o : Shown(*command)) {
            if (o->get_positional()) out << ".TP\n.I " << Roff(o->get_name()) << "\n" << Roff(o->get_description()) << "\n";
        }
        WriteOptions(*command, out);
        // A command without a page of its own carries the tool's.
        if (const std::string footer = command->get_footer(); !footer.empty() && footer != app.get_footer()) {
            out << ".PP\n.nf\n" << Roff(footer) << "\n.fi\n";
        }
    }
    out << ".SH \"EXIT STATUS\"\n" << Roff(app.get_footer().substr(app.get_footer().find("Exit codes")))
        << "\n.SH \"SEE ALSO\"\n.BR ffmpeg (1)\n";
}

void WriteCompletion(const CLI::App& app, Shell shell, std::ostream& out) {
    std::vector<std::string> names;
    for (const CLI::App* command : Commands(app)) names.push_back(command->get_name());
    if (shell == Shell::Zsh) {
        out << "#compdef raycurtain\n"
            << "# Written by raycurtain from its own command line; do not edit.\n"
            << "autoload -U +X bashcompinit && bashcompinit\n";
    } else {
        out << "# bash completion for raycurtain, written by raycurtain from its own command line; do not edit.\n";
    }
    out << "_raycurtain() {\n"
        << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
        << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "    case ${COMP_WORDS[i]} in " << [&] {
               std::string alternatives;
               for (const std::string& n : names) alternatives += (alternatives.empty() ? "" : "|") + n;
               return alternatives;
           }()
        << ") command=${COMP_WORDS[i]}; break ;; esac\n"
        << "  done\n"
        << "  local options='" << Words(OptionWords(app)) << "'\n"
        << "  case $command in\n";
    for (const CLI::App* command : Commands(app)) {
        out << "    " << command->get_name() << ")\n"
            << "      options=\"$options " << Words(OptionWords(*command)) << "\"\n"
            << "      case $prev in\n";
        for (const CLI::Option* o : Shown(*command)) {
            const std::vector<std::string> choices = Choices(*o);
            if (choices.empty()) continue;
            std::string spellings;
            for (const std::string& l : o->get_lnames()) spellings += (spellings.empty() ? "--" : "|--") + l;
            out << "        " << spellings << ") COMPREPLY=($(compgen -W '" << Words(choices)
                << "' -- \"$cur\")); return ;;\n";
        }
        if (command->get_name() == "help") {
            out << "        help) COMPREPLY=($(compgen -W '" << Words(names) << "' -- \"$cur\")); return ;;\n";
        }
        out << "      esac ;;\n";
    }
    out << "  esac\n"
        << "  if [[ $cur == -* ]]; then\n"
        << "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        << "  elif [[ -z $command ]]; then\n"
        << "    COMPREPLY=($(compgen -W '" << Words(names) << "' -- \"$cur\"))\n"
        << "  else\n"
        << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "  fi\n"
        << "}\n"
        << "complete -o filenames -F _raycurtain raycurtain\n";
}

}  // namespace raycurtain
