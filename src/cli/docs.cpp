// Writes the manual page and the bash, zsh and fish completions of tamsel-batch, all made from the
// option table at build time, and the window's manual page:
// tamsel-batch-docs man|bash|zsh|fish|window-man FILE.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tamsel/options/optiontable.h"

#ifndef TAMSEL_VERSION
// Fallback when the build defines no version; both manual pages then carry "Tamsel unknown" in
// their header.
#define TAMSEL_VERSION "unknown"
#endif

namespace {

using tamsel::OptionKind;
using tamsel::OptionSpec;

// A short flag alone does not qualify. ZshCompletion relies on this: an option that passes has at
// least one long spelling to put in its exclusion list.
bool OnCommandLine(const OptionSpec& spec) {
    return spec.flag || spec.negation;
}

// Every kind other than Switch counts as taking a value, so a newly added kind is completed as a
// value option unless it is excluded here.
bool TakesValue(const OptionSpec& spec) {
    return spec.kind != OptionKind::Switch;
}

// The value words a shell can offer for the option; empty when any value goes.
std::string ChoiceWords(const OptionSpec& spec) {
    // The single space is the separator all three shells split the list on, so a choice name must
    // be one word. Bash gets the words inside double quotes without escaping, which also rules out
    // quotes and dollar signs in a name.
    std::string words;
    for (const tamsel::OptionChoice& c : spec.choices) {
        if (!words.empty()) words += ' ';
        words += c.name;
    }
    return words;
}

// ---------------------------------------------------------------------------------------------
// Manual page (man(7) macros)

// Text for a roff line: backslashes and hyphens escaped, no control character at the start.
std::string Roff(std::string_view text) {
    // The text must be a single line, because only its very first character is guarded. For
    // example a-b\c becomes a\-b\ec.
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // A bare hyphen may be typeset as a typographic hyphen; the escaped one stays a minus
            // sign that can be searched for and pasted into a shell.
            out += "\\-";
        } else {
            out += c;
        }
    }
    // roff takes a line starting with a period or an apostrophe as a request and would swallow the
    // text. The zero-width \& in front makes it ordinary text and prints nothing.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// Fixed opening and closing sections around one entry for each option in the table. The fixed
// parts bypass Roff, so their escapes are written by hand.
std::string ManPage() {
    std::ostringstream m;
    m << ".TH TAMSEL\\-BATCH 1 \"\" \"Tamsel " << TAMSEL_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\n"
      << "tamsel\\-batch \\- convert, resize and rename image files in batches\n"
      << ".SH SYNOPSIS\n"
      << ".B tamsel\\-batch\n"
      << ".I PATH\\fR...\n"
      << ".B \\-o\n"
      << ".I DIR\n"
      << "[\\fIOPTIONS\\fR]\n"
      << ".SH DESCRIPTION\n"
      << ".B tamsel\\-batch\n"
      << "converts image files, and the images found in folders, into the folder\n"
      << ".IR DIR :\n"
      << "it resizes them, changes their format, renames them, keeps their metadata and dates\n"
      << "when asked, and optimizes JPEG and PNG outputs losslessly.\n"
      << "It does what the Tamsel window does, with the same defaults.\n"
      << "Every output is written to a temporary file beside it and renamed into place.\n"
      << ".SH OPTIONS\n";
    for (const OptionSpec& spec : tamsel::OptionTable()) {
        if (!OnCommandLine(spec)) continue;
        // .TP takes the next line as the tag and what follows as the indented body, so the whole
        // title has to stay on one line.
        m << ".TP\n";
        std::string title;
        // Puts a comma before every spelling but the first: short flag o, flag out and metavar DIR
        // give "-o, --out DIR", the flags in bold and the metavar in italics.
        auto add = [&](const std::string& part) { title += (title.empty() ? "" : ", ") + part; };
        if (spec.shortFlag) add(std::string("\\fB\\-") + spec.shortFlag + "\\fR");
        if (spec.flag) add("\\fB\\-\\-" + Roff(spec.flag) + "\\fR");
        if (spec.negation) add("\\fB\\-\\-" + Roff(spec.negation) + "\\fR");
        if (spec.metavar) title += " \\fI" + Roff(spec.metavar) + "\\fR";
        // The period is added here, so help texts in the table must not end with one.
        m << title << "\n" << Roff(spec.help) << ".\n";
        std::string range = tamsel::RangeText(spec);
        if (!range.empty()) m << "Values: " << Roff(range) << ".\n";
        if (spec.get || spec.defaultNote)
            m << "Default: " << Roff(tamsel::DefaultText(spec)) << ".\n";
    }
    // From here on the text is not derived from the table: a change to the exit codes or the
    // preset file has to be carried over by hand.
    m << ".SH EXIT STATUS\n"
      << ".TP\n0\nEvery file was converted.\n"
      << ".TP\n1\nA file failed, an input was missing, or the run was cancelled.\n"
      << ".TP\n2\nThe command line was not understood; nothing was written.\n"
      << ".SH FILES\n"
      << ".TP\n.I ~/.config/tamsel/org.tamsel.Tamsel\\-ResizePref.plist\n"
      << "The saved size presets that\n.B \\-\\-preset\ntakes by name.\n"
      << ".SH ENVIRONMENT\n"
      << ".TP\n.B XDG_CONFIG_HOME\n"
      << "The folder of the settings files, instead of\n.IR ~/.config .\n";
    return m.str();
}

// The window's manual page: how it is started, the files it takes, and where it keeps what it
// writes for itself (the same folders as tamsel-batch, which shares its settings).
std::string WindowManPage() {
    // Fixed text that reads nothing from the option table, so changes to the window's folders or
    // variables must be made here by hand. It does not pass through Roff either: hyphens in names
    // are written already escaped.
    std::ostringstream m;
    m << ".TH TAMSEL 1 \"\" \"Tamsel " << TAMSEL_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\n"
      << "tamsel \\- resize, convert, rename and optimize photographs in batches\n"
      << ".SH SYNOPSIS\n"
      << ".B tamsel\n"
      << "[\\fIFILE\\fR|\\fIFOLDER\\fR]...\n"
      << ".SH DESCRIPTION\n"
      << ".B tamsel\n"
      << "opens a window with a list of images: collect files and folders in it, set the options\n"
      << "once and convert the whole list or the rows you choose.\n"
      << "It resizes, changes the format, renames, keeps metadata and dates when asked, and\n"
      << "optimizes JPEG and PNG outputs losslessly.\n"
      << "Every output is written to a temporary file beside it and renamed into place.\n"
      << ".PP\n"
      << "The files and folders named on the command line are added to the list; the images\n"
      << "inside a folder are found the way the window finds them when a folder is dropped on it.\n"
      << "When a Tamsel window is already open, the files are handed to it and no second window\n"
      << "opens.\n"
      << ".PP\n"
      << ".BR tamsel\\-batch (1)\n"
      << "does the same from the command line, with the same options, defaults and presets.\n"
      << ".SH FILES\n"
      << ".TP\n.I ~/.config/tamsel/org.tamsel.Tamsel\\-Pref.plist\n"
      << "The window's settings: the options as last set, and the window's own choices.\n"
      << ".TP\n.I ~/.config/tamsel/org.tamsel.Tamsel\\-ResizePref.plist\n"
      << "The saved size presets, shared with\n.BR tamsel\\-batch (1).\n"
      << ".TP\n.I ~/.local/state/tamsel/runs/\n"
      << "The journal of each run: what it wrote and what it replaced, so that a run can be\n"
      << "undone.\n"
      << ".TP\n.I ~/.cache/thumbnails/\n"
      << "The thumbnails of the list, in the folder the desktop's other programs share.\n"
      << ".SH ENVIRONMENT\n"
      << ".TP\n.B XDG_CONFIG_HOME\n"
      << "The folder of the settings files, instead of\n.IR ~/.config .\n"
      << ".TP\n.B XDG_STATE_HOME\n"
      << "The folder of the run journals, instead of\n.IR ~/.local/state .\n"
      << ".TP\n.B XDG_CACHE_HOME\n"
      << "The folder of the thumbnails, instead of\n.IR ~/.cache .\n"
      << ".TP\n.B XDG_RUNTIME_DIR\n"
      << "Where a second start finds the window that is already open.\n"
      << ".TP\n.BR LC_ALL \", \" LC_MESSAGES \", \" LANG\n"
      << "The language of the window; German and English are built in.\n"
      << ".TP\n.B VIPS_CONCURRENCY\n"
      << "The number of threads the image library uses in each conversion, instead of the\n"
      << "number the run chooses.\n"
      << ".SH SEE ALSO\n"
      << ".BR tamsel\\-batch (1)\n";
    return m.str();
}

// ---------------------------------------------------------------------------------------------
// Completions

std::string BashCompletion() {
    // Goes through the table twice: first to collect every spelling for words that start with a
    // hyphen, then to write one case arm for each long flag that takes a value.
    std::ostringstream b;
    std::string flags;
    for (const OptionSpec& spec : tamsel::OptionTable()) {
        // Either spelling may be null, and a null pointer must not reach std::string.
        for (const char* f : {spec.flag, spec.negation}) {
            if (f) flags += (flags.empty() ? "--" : " --") + std::string(f);
        }
        if (spec.shortFlag) flags += std::string(" -") + spec.shortFlag;
    }
    b << "# bash completion for tamsel-batch, made from its option table.\n"
      << "_tamsel_batch() {\n"
      << "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      << "    case \"$prev\" in\n";
    for (const OptionSpec& spec : tamsel::OptionTable()) {
        // A switch needs no arm: the word after it is completed like any other.
        if (!spec.flag || !TakesValue(spec)) continue;
        std::string names = std::string("--") + spec.flag;
        // Gives a case pattern such as --out|-o, so both spellings share one arm.
        if (spec.shortFlag) names += std::string("|-") + spec.shortFlag;
        b << "        " << names << ")\n";
        if (spec.id == tamsel::OptionId::Destination) {
            b << "            COMPREPLY=($(compgen -d -- \"$cur\"))\n";
        } else if (!spec.choices.empty()) {
            b << "            COMPREPLY=($(compgen -W \"" << ChoiceWords(spec)
              << "\" -- \"$cur\"))\n";
        } else {
            // A free value such as a number gets no suggestions, rather than file names that would
            // not fit.
            b << "            COMPREPLY=()\n";
        }
        // Without this return the general part below would run too and replace the reply with
        // flags or file names.
        b << "            return ;;\n";
    }
    b << "    esac\n"
      << "    if [[ \"$cur\" == -* ]]; then\n"
      << "        COMPREPLY=($(compgen -W \"" << flags << "\" -- \"$cur\"))\n"
      << "        return\n"
      << "    fi\n"
      << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      << "}\n"
      << "complete -o filenames -F _tamsel_batch tamsel-batch\n";
    return b.str();
}

// Text inside single quotes of a shell word.
std::string SingleQuoted(std::string_view text) {
    // Inside single quotes a quote cannot be escaped, so it closes the string, adds an escaped
    // quote and opens it again: it's becomes it'\''s. The caller supplies the outer quotes.
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
}

std::string ZshCompletion() {
    std::ostringstream z;
    // The #compdef tag has to be the very first line, or zsh's completion system does not pick the
    // file up.
    z << "#compdef tamsel-batch\n"
      << "# zsh completion for tamsel-batch, made from its option table.\n"
      << "_arguments -s -S \\\n";
    for (const OptionSpec& spec : tamsel::OptionTable()) {
        if (!OnCommandLine(spec)) continue;
        std::string help;
        for (char c : std::string(spec.help)) {
            // _arguments delimits the description with square brackets, so those in the help text
            // need a backslash, and so does the backslash itself.
            if (c == '[' || c == ']' || c == '\\') help += '\\';
            help += c;
        }
        std::string action;
        if (TakesValue(spec)) {
            std::string message = spec.metavar ? spec.metavar : "value";
            if (spec.id == tamsel::OptionId::Destination) {
                action = ":" + message + ":_files -/";
            } else if (!spec.choices.empty()) {
                action = ":" + message + ":(" + ChoiceWords(spec) + ")";
            } else {
                // The lone space is an action that shows the message but offers no matches.
                action = ":" + message + ": ";
            }
        }
        // The list of spellings that exclude one another: once one is typed, zsh stops offering
        // the others. Each is added with a trailing space, as in "(-o --out ".
        std::string exclusive = "(";
        if (spec.shortFlag) exclusive += std::string("-") + spec.shortFlag + " ";
        for (const char* f : {spec.flag, spec.negation}) {
            if (f) exclusive += std::string("--") + f + " ";
        }
        // Turns the last trailing space into the closing parenthesis, giving "(-o --out)". At
        // least one spelling is present because of the OnCommandLine check; otherwise this would
        // overwrite the opening parenthesis.
        exclusive.back() = ')';
        // Writes one line per spelling, for example '(-o --out)--out=[help]:DIR:_files -/'. Shell
        // quoting is applied last, over the whole specification, so that it also covers quotes in
        // the help text and keeps the backslashes added above.
        auto entry = [&](const std::string& name, const char* valueMark) {
            z << "    '"
              << SingleQuoted(exclusive + name + (TakesValue(spec) ? valueMark : "") + "[" + help +
                              "]" + action)
              << "' \\\n";
        };
        // The plus lets the value follow in the same word (-oDIR) or the next one; the equals sign
        // accepts --out=DIR or the next word.
        if (spec.shortFlag) entry(std::string("-") + spec.shortFlag, "+");
        if (spec.flag) entry(std::string("--") + spec.flag, "=");
        if (spec.negation) entry(std::string("--") + spec.negation, "=");
    }
    // Covers all the remaining arguments. It ends the _arguments command, so unlike the entries
    // before it, it has no continuation backslash.
    z << "    '*:image file or folder:_files'\n";
    return z.str();
}

// Unlike SingleQuoted, this adds the outer quotes itself. Within fish's single quotes a backslash
// escapes only a quote or another backslash: it's becomes 'it\'s'.
std::string FishQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string FishCompletion() {
    std::ostringstream f;
    f << "# fish completion for tamsel-batch, made from its option table.\n";
    for (const OptionSpec& spec : tamsel::OptionTable()) {
        if (!OnCommandLine(spec)) continue;
        // Writes one complete command for one long spelling. The -x added for value options both
        // demands an argument and keeps file names out of the suggestions; switches go without it.
        auto line = [&](const char* longFlag, bool withShort) {
            f << "complete -c tamsel-batch";
            if (withShort && spec.shortFlag) f << " -s " << spec.shortFlag;
            if (longFlag) f << " -l " << longFlag;
            if (TakesValue(spec)) {
                if (spec.id == tamsel::OptionId::Destination) {
                    // The single quotes keep the substitution from running when the file is
                    // loaded; fish evaluates it at completion time.
                    f << " -x -a '(__fish_complete_directories)'";
                } else if (!spec.choices.empty()) {
                    f << " -x -a " << FishQuoted(ChoiceWords(spec));
                } else {
                    f << " -x";
                }
            }
            f << " -d " << FishQuoted(spec.help) << "\n";
        };
        if (spec.flag) line(spec.flag, true);
        // The short flag goes with the first long spelling only. An option with both gets it on
        // the line for its flag; one with just a negation gets it here.
        if (spec.negation) line(spec.negation, !spec.flag);
    }
    return f.str();
}

}  // namespace

// Builds the whole text in memory before opening the output, so a wrong kind leaves an existing
// file untouched. Returns 2 for a usage error and 1 when writing fails, so that a build step can
// stop on either.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tamsel-batch-docs man|bash|zsh|fish|window-man FILE\n");
        return 2;
    }
    const std::string kind = argv[1];
    std::string text;
    if (kind == "man") {
        text = ManPage();
    } else if (kind == "bash") {
        text = BashCompletion();
    } else if (kind == "zsh") {
        text = ZshCompletion();
    } else if (kind == "fish") {
        text = FishCompletion();
    } else if (kind == "window-man") {
        text = WindowManPage();
    } else {
        std::fprintf(stderr, "tamsel-batch-docs: unknown kind %s\n", kind.c_str());
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so an error that shows up only then, such as a full disk, is
    // seen by the test below. The same test catches a file that could not be opened.
    out.close();
    if (!out) {
        std::fprintf(stderr, "tamsel-batch-docs: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
