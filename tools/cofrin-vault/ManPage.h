#ifndef COFRIN_VAULT_TOOL_MANPAGE_H
#define COFRIN_VAULT_TOOL_MANPAGE_H

#include <ostream>
#include <string>
#include <vector>

#include "Command.h"

// The tool's manual page, cofrin-vault(1), in the man macros, made from the
// text of --help and of each command's --help, so that the two never say
// different things. Each section is a title and its text as --help prints
// it; the text keeps its line breaks (no filling), as the help's aligned
// option lists need.
struct ManSection {
    std::string title;
    std::string text;
};

void WriteManPage(const char* summary, const std::vector<const Command*>& commands,
                  const std::vector<ManSection>& more, std::ostream& out);

#endif
