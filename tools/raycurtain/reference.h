// The tool's reference written from its own command line, so that none of
// it can drift from --help: the man page (roff) and the shell completion
// (bash; zsh through its bash completion layer). The build runs the tool to
// write them, and they are installed with it.
#pragma once

#include <CLI/CLI.hpp>

#include <iosfwd>

namespace raycurtain {

// raycurtain(1): every command with its options as --help shows them.
void WriteManPage(const CLI::App& app, std::ostream& out);

enum class Shell { Bash, Zsh };
// A completion script: commands, each command's options, and the values of
// options with a fixed set of choices; files everywhere else.
void WriteCompletion(const CLI::App& app, Shell shell, std::ostream& out);

}  // namespace raycurtain
