// SPDX-License-Identifier: GPL-3.0-or-later
// tvr's manual page and bash completion from the CLI11 description.
#include "tools/tvr/manual.h"

#include "tools/tvr/cli.h"

#include <sstream>

namespace tvr {
namespace {

// Text for roff: backslashes and hyphens escaped, lines joined into one
// paragraph, nothing left that roff would take for a request.
std::string Roff(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else if (c == '\n') out += ' ';
        else out += c;
    }
    // A line may not start with '.' or '\''.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

std::vector<const CLI::Option*> Options(const CLI::App& app, bool positional) {
    return app.get_options([positional](const CLI::Option* o) {
        return o->get_positional() == positional && !(o->nonpositional() && o->get_lnames().empty() && o->get_snames().empty());
    });
}

// A flag takes no value.
bool IsFlag(const CLI::Option* o) { return o->get_items_expected_max() == 0; }

// What follows an option on the command line: its value text, nothing for a flag.
std::string ValueText(const CLI::Option* o) {
    if (IsFlag(o)) return "";
    if (!o->get_option_text().empty()) return o->get_option_text();
    return o->get_type_name();
}

std::vector<std::string> Names(const CLI::Option* o) {
    std::vector<std::string> names;
    for (const std::string& s : o->get_snames()) names.push_back("-" + s);
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    return names;
}

const CLI::Option* Named(const CLI::App& c, const std::string& name) {
    for (const CLI::Option* o : Options(c, false))
        for (const std::string& n : Names(o))
            if (n == name) return o;
    return nullptr;
}

// The names after a command: a list of inputs reads INPUT [OUTPUT] (the
// output named as -o's value is), or with -d FOLDER INPUT...
std::string Positionals(const CLI::App& c, bool folder) {
    std::string s;
    for (const CLI::Option* p : Options(c, true)) {
        std::string name = p->get_name();
        if (p->get_items_expected_max() > 1) {
            const CLI::Option* o = Named(c, "-o");
            name = folder ? name + "..." : o ? name + " [" + o->get_option_text() + "]" : name + "...";
        } else if (!p->get_required()) {
            name = "[" + name + "]";
        }
        s += " " + name;
    }
    return s;
}

std::vector<std::string> Synopses(const CLI::App& c) {
    std::vector<std::string> forms = {"[OPTIONS]" + Positionals(c, false)};
    if (Named(c, "-d")) forms.push_back("[OPTIONS] -d " + Named(c, "-d")->get_option_text() + Positionals(c, true));
    return forms;
}

std::string Synopsis(const CLI::App& c) { return Synopses(c).front(); }

// The words an option// The words an option's value may be, when its value text lists them.
std::vector<std::string> Words(const CLI::Option* o) {
    std::string t = o->get_option_text();
    std::vector<std::string> words;
    if (t.find('|') == std::string::npos) return words;
    std::stringstream in(t);
    for (std::string w; std::getline(in, w, '|');) words.push_back(w);
    return words;
}

std::string Join(const std::vector<std::string>& v, const std::string& sep) {
    std::string s;
    for (const std::string& w : v) s += (s.empty() ? "" : sep) + w;
    return s;
}

void ManOption(std::ostringstream& m, const CLI::Option* o) {
    m << ".TP\n";
    if (o->get_positional()) {
        m << ".I " << Roff(o->get_name()) << "\n";
    } else {
        std::vector<std::string> names = Names(o);
        m << "\\fB";
        for (size_t i = 0; i < names.size(); ++i) m << (i ? "\\fR, \\fB" : "") << Roff(names[i]);
        m << "\\fR";
        std::string v = ValueText(o);
        if (!v.empty()) m << " \\fI" << Roff(v) << "\\fR";
        m << "\n";
    }
    m << Roff(o->get_description()) << "\n";
}

}  // namespace

std::string Usage(const CLI::App& c) {
    std::string u = "tvr " + c.get_name() + Positionals(c, false);
    for (const CLI::Option* o : Options(c, false)) {
        if (o == c.get_help_ptr() || o == c.get_help_all_ptr()) continue;
        std::vector<std::string> names = Names(o);
        std::string v = ValueText(o);
        v = v.substr(0, v.find(" ("));
        u += " [" + names.front() + (v.empty() ? "" : " " + v) + "]";
    }
    return u;
}

std::string ReadmeCell(const CLI::App& c) {
    std::string cell = "`";
    for (char ch : Usage(c)) cell += ch == '|' ? std::string("\\|") : std::string(1, ch);
    return cell + "`";
}

std::string ManPage(const CLI::App& app, const std::string& version, const ManualSections& text) {
    std::ostringstream m;
    std::string description = app.get_description();
    std::string first = description.substr(0, description.find('\n'));
    std::string summary = first.substr(first.find(": ") == std::string::npos ? 0 : first.find(": ") + 2);
    if (!summary.empty() && summary.back() == '.') summary.pop_back();
    m << ".\\\" Made from tvr's command-line description; do not edit.\n";
    m << ".TH TVR 1 \"\" \"" << Roff(version) << "\" \"User Commands\"\n";
    m << ".SH NAME\ntvr \\- " << Roff(summary) << "\n";
    m << ".SH SYNOPSIS\n";
    for (const CLI::App* c : app.get_subcommands({}))
        for (const std::string& form : Synopses(*c)) m << ".B tvr " << c->get_name() << "\n" << Roff(form) << "\n.br\n";
    m << ".SH DESCRIPTION\n" << Roff(description) << "\n";
    m << ".SH OPTIONS\n";
    for (const CLI::Option* o : Options(app, false)) ManOption(m, o);
    m << ".SH COMMANDS\n";
    for (const CLI::App* c : app.get_subcommands({})) {
        m << ".SS \"tvr " << c->get_name() << " " << Roff(Synopsis(*c)) << "\"\n";
        m << Roff(c->get_description()) << "\n";
        for (const CLI::Option* o : Options(*c, true)) ManOption(m, o);
        for (const CLI::Option* o : Options(*c, false)) ManOption(m, o);
    }
    m << ".SH EXAMPLES\n";
    for (const auto& [line, what] : text.examples) m << ".TP\n.B " << Roff(line) << "\n" << Roff(what) << "\n";
    m << ".SH FILES\n";
    for (const auto& [where, what] : text.files) m << ".TP\n.I " << Roff(where) << "\n" << Roff(what) << "\n";
    m << ".SH EXIT STATUS\n";
    for (const auto& [code, when] : text.exitStatus) m << ".TP\n.B " << code << "\n" << Roff(when) << "\n";
    m << ".SH SEE ALSO\n" << Roff(text.seeAlso) << "\n";
    m << ".SH BUGS\n" << Roff(text.bugs) << "\n";
    return m.str();
}

std::string BashCompletion(const CLI::App& app) {
    std::vector<std::string> commands;
    for (const CLI::App* c : app.get_subcommands({})) commands.push_back(c->get_name());
    std::vector<std::string> global;
    for (const CLI::Option* o : Options(app, false))
        for (const std::string& n : Names(o)) global.push_back(n);
    std::ostringstream b;
    b << "# bash completion for tvr, made from its command-line description; do not edit.\n"
         "_tvr() {\n"
         "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" command=\"\" i\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        case \"${COMP_WORDS[i]}\" in\n"
         "        " << Join(commands, "|") << ") command=\"${COMP_WORDS[i]}\"; break ;;\n"
         "        esac\n"
         "    done\n"
         "    COMPREPLY=()\n"
         "    case \"$command\" in\n"
         "    \"\")\n"
         "        COMPREPLY=($(compgen -W \"" << Join(commands, " ") << " " << Join(global, " ") << "\" -- \"$cur\"))\n"
         "        return ;;\n";
    for (const CLI::App* c : app.get_subcommands({})) {
        // tvr's own flags (-q, -v) are taken after every command too.
        std::vector<std::string> names, files, folders, values;
        for (const CLI::Option* o : Options(app, false))
            if (o != app.get_help_ptr() && o != app.get_help_all_ptr() && o != app.get_version_ptr())
                for (const std::string& n : Names(o)) names.push_back(n);
        std::ostringstream words;
        for (const CLI::Option* o : Options(*c, false)) {
            std::vector<std::string> n = Names(o);
            names.insert(names.end(), n.begin(), n.end());
            if (IsFlag(o)) continue;
            std::vector<std::string> w = Words(o);
            if (!w.empty())
                words << "        " << Join(n, "|") << ") COMPREPLY=($(compgen -W \"" << Join(w, " ") << "\" -- \"$cur\")); return ;;\n";
            else if (ValueText(o) == "FOLDER")
                folders.insert(folders.end(), n.begin(), n.end());
            else if (ValueText(o) == "FILE" || ValueText(o).find('.') != std::string::npos || ValueText(o) == "OUT")
                files.insert(files.end(), n.begin(), n.end());
            else
                values.insert(values.end(), n.begin(), n.end());
        }
        // help's positional: a command name.
        std::vector<std::string> positionalWords;
        for (const CLI::Option* p : Options(*c, true))
            if (p->get_name() == "COMMAND") positionalWords = commands;
        b << "    " << c->get_name() << ")\n"
          << "        case \"$prev\" in\n"
          << words.str();
        if (!files.empty()) b << "        " << Join(files, "|") << ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
        if (!folders.empty()) b << "        " << Join(folders, "|") << ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
        if (!values.empty()) b << "        " << Join(values, "|") << ") return ;;\n";
        b << "        esac\n"
          << "        if [[ \"$cur\" == -* ]]; then\n"
          << "            COMPREPLY=($(compgen -W \"" << Join(names, " ") << "\" -- \"$cur\"))\n"
          << "        else\n"
          << (positionalWords.empty() ? "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                                      : "            COMPREPLY=($(compgen -W \"" + Join(positionalWords, " ") + "\" -- \"$cur\"))\n")
          << "        fi ;;\n";
    }
    b << "    esac\n"
         "}\n"
         "complete -o filenames -F _tvr tvr\n";
    return b.str();
}

}  // namespace tvr
