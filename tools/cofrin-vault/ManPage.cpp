#include "ManPage.h"

namespace {

// One line of text as the man macros read it: backslashes and hyphens
// escaped, and a line that would start with a control character ('.' or
// '\'') guarded by a zero-width character.
std::string Escaped(const std::string& line) {
    std::string s = line.empty() || (line[0] != '.' && line[0] != '\'') ? "" : "\\&";
    for (char c : line) {
        if (c == '\\') {
            s += "\\e";
        } else if (c == '-') {
            s += "\\-";
        } else {
            s += c;
        }
    }
    return s;
}

// Text kept as it is laid out, line by line; a blank line stays blank.
void Verbatim(const std::string& text, std::ostream& out) {
    out << ".nf\n";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        out << Escaped(text.substr(start, end - start)) << "\n";
        start = end + 1;
    }
    out << ".fi\n";
}

}  // namespace

void WriteManPage(const char* summary, const std::vector<const Command*>& commands,
                  const std::vector<ManSection>& more, std::ostream& out) {
    out << ".\\\" cofrin-vault(1), written by cofrin-vault --man from its --help.\n"
           ".TH COFRIN\\-VAULT 1 \"\" \"Cofrin\" \"Cofrin\"\n"
           ".SH NAME\n"
           "cofrin\\-vault \\- the server operator's tool for vault files\n"
           ".SH SYNOPSIS\n"
           ".B cofrin\\-vault\n"
           ".I COMMAND ARGS...\n"
           ".br\n"
           ".B cofrin\\-vault\n"
           ".I COMMAND\n"
           ".B \\-\\-help\n"
           ".SH DESCRIPTION\n"
        << Escaped(summary) << "\n"
        << ".SH COMMANDS\n";
    for (const Command* c : commands) {
        out << ".SS " << Escaped(c->name) << "\n"
            << ".B cofrin\\-vault " << Escaped(c->usage) << "\n"
            << ".PP\n"
            << Escaped(c->summary) << "\n"
            << ".PP\n";
        Verbatim(c->details, out);
    }
    for (const ManSection& s : more) {
        out << ".SH " << Escaped(s.title) << "\n";
        Verbatim(s.text, out);
    }
}
