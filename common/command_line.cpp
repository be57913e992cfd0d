/*
 * Reads a program's argv against its ProgramUsage tables and prints the usage text that --help and
 * refusals show. The constructor walks the arguments once: each option is matched by exact name in
 * the program's own table, then the entry's table, then the common --help and --version pair. A
 * match goes into given_ and a plain word into words_. An unknown option, a wrong value or a wrong
 * word count goes through refuse and sets done_. has and value then read given_.
 */
#include "common/command_line.h"

#include <algorithm>

#include "common/settings.h"

#ifndef TERVIO_VERSION
// A build without TERVIO_VERSION defined prints "0" as the version.
#define TERVIO_VERSION "0"
#endif

namespace {

// What --help's lines keep to, so that the text reads in a terminal and
// serves a manual page as it stands.
constexpr std::size_t LINE_WIDTH = 79;

const ProgramOption COMMON_OPTIONS[] = {
    {"--help", "", "Print this text and exit."},
    {"--version", "", "Print the program's name and version and exit."},
};

void put(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

// The tables are searched in this order and the first exact match is returned, so a name in the
// program's own table hides the same name further on; nullptr when no table has it.
const ProgramOption* find(const ProgramUsage& usage, std::string_view name) {
    for (auto table : {usage.options, usage.moreOptions, std::span<const ProgramOption>(COMMON_OPTIONS)})
        for (const ProgramOption& o : table)
            if (o.name == name) return &o;
    return nullptr;
}

// `first` and then `text` in words, lines of up to LINE_WIDTH characters, the
// following ones indented by `indent`.
void putWrapped(std::FILE* out, std::string first, std::string_view text, std::size_t indent) {
    std::string line = std::move(first);
    while (true) {
        const std::size_t room = line.size() < LINE_WIDTH ? LINE_WIDTH - line.size() : 0;
        std::size_t cut = text.size();
        // When the text does not fit, the cut falls at the last space within room. Example: a
        // 60-character prefix leaves room 19, and "alpha beta gamma delta" (22) is cut at the
        // space at 16, after "gamma". Without such a space, the first word is taken whole, so a
        // long word runs past LINE_WIDTH rather than being split.
        if (cut > room) {
            cut = text.rfind(' ', room);
            if (cut == std::string_view::npos || cut == 0) cut = std::min(text.find(' '), text.size());
        }
        line += text.substr(0, cut);
        text.remove_prefix(cut);
        while (text.starts_with(' ')) text.remove_prefix(1);
        put(out, line);
        put(out, "\n");
        // An empty text still prints the prefix line once before returning.
        if (text.empty()) return;
        // Continuation lines get only the indent; the first prefix is not repeated.
        line.assign(indent, ' ');
    }
}

// Each line of `text` wrapped, its continuation indented as the line is.
void putParagraphs(std::FILE* out, std::string_view text) {
    while (!text.empty()) {
        // The min lets a last line without a newline count, and it keeps the removal within the
        // text. An empty line gets indent 0 and prints as a bare newline, so blank lines between
        // paragraphs stay.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        putWrapped(out, std::string(line.substr(0, indent)), line.substr(indent), indent);
    }
}

}  // namespace

void writeUsage(std::FILE* out, const ProgramUsage& usage) {
    put(out, "Usage: ");
    put(out, usage.program);
    put(out, " [OPTION]...");
    if (!usage.synopsis.empty()) {
        put(out, " ");
        put(out, usage.synopsis);
    }
    put(out, "\n");
    putParagraphs(out, usage.about);
    put(out, "\nOptions:\n");
    // There are two passes: first the widest label over all three tables, then every help text
    // starting at column width + 4. Example: labels "--help" (6) and "--listen ADDRESS" (16) give
    // width 16, so "  --help" is padded to 20 characters.
    std::size_t width = 0;
    auto label = [](const ProgramOption& o) {
        std::string text(o.name);
        if (!o.value.empty()) text.append(" ").append(o.value);
        return text;
    };
    for (auto table : {usage.options, usage.moreOptions, std::span<const ProgramOption>(COMMON_OPTIONS)})
        for (const ProgramOption& o : table) width = std::max(width, label(o).size());
    for (auto table : {usage.options, usage.moreOptions, std::span<const ProgramOption>(COMMON_OPTIONS)})
        for (const ProgramOption& o : table) {
            std::string first = "  " + label(o);
            first.resize(width + 4, ' ');
            putWrapped(out, first, o.help, width + 4);
        }
    if (!usage.notes.empty()) {
        put(out, "\n");
        putParagraphs(out, usage.notes);
    }
    put(out, "\n");
    // An empty DEFAULT_CONF names the working directory's tervio.conf instead.
    putParagraphs(out, std::string("Configuration: the file that TERVIO_CONF names, else ") +
                           (*DEFAULT_CONF ? DEFAULT_CONF : "tervio.conf in the working directory") + ".\n");
}

void writeVersion(std::FILE* out, std::string_view program) {
    put(out, program);
    put(out, " " TERVIO_VERSION "\n");
}

CommandLine::CommandLine(int argc, char* const* argv, const ProgramUsage& usage) : usage_(usage) {
    bool optionsEnd = false;
    for (int i = 1; i < argc && !done_; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" and every argument after "--" are words, not options.
        if (optionsEnd || !arg.starts_with("-") || arg == "-") {
            words_.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        std::string_view name = arg, value;
        const std::size_t equals = arg.find('=');
        // Only a long option splits at '='; a short one is looked up whole, "=" and all.
        if (arg.starts_with("--") && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const ProgramOption* option = find(usage, name);
        if (!option) {
            exitCode_ = refuse("unknown option " + std::string(arg));
            done_ = true;
        } else if (option->value.empty() && equals != std::string_view::npos) {
            exitCode_ = refuse(std::string(name) + " takes no value");
            done_ = true;
        } else if (name == "--help") {
            writeUsage(stdout, usage);
            done_ = true;
        } else if (name == "--version") {
            writeVersion(stdout, usage.program);
            done_ = true;
        } else if (!option->value.empty() && equals == std::string_view::npos) {
            // An option that takes a value and has no '=' takes the next argument even when it
            // starts with '-', and i moves past it.
            if (i + 1 >= argc) {
                exitCode_ = refuse(std::string(name) + " needs a value (" + std::string(option->value) + ")");
                done_ = true;
            } else {
                given_.emplace_back(name, argv[++i]);
            }
        } else {
            given_.emplace_back(name, value);
        }
    }
    // The word count is checked only after a full walk. Example: with words 1 and optionalWords 1,
    // three words give "unexpected" and the third word, index 2.
    if (!done_ && (words_.size() < usage.words || words_.size() > usage.words + usage.optionalWords)) {
        exitCode_ = refuse(words_.size() < usage.words ? "missing " + std::string(usage.synopsis)
                                                       : "unexpected " + words_[usage.words + usage.optionalWords]);
        done_ = true;
    }
    // Pushes out what --help or --version wrote to stdout before done() is read.
    if (done_) std::fflush(stdout);
}

bool CommandLine::has(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(), [&](const auto& g) { return g.first == name; });
}

std::string CommandLine::value(std::string_view name) const {
    std::string found;
    // Each match overwrites found, so the last occurrence wins; "--name=" and an option never
    // given both yield "".
    for (const auto& [option, value] : given_)
        if (option == name) found = value;
    return found;
}

int CommandLine::refuse(std::string_view why) const {
    put(stderr, usage_.program);
    put(stderr, ": ");
    put(stderr, why);
    put(stderr, "\n");
    writeUsage(stderr, usage_);
    return EXIT_USAGE;
}
