#include "common/command_line.h"

#include <algorithm>

#include "common/settings.h"

#ifndef TERVIO_VERSION
#define TERVIO_VERSION "0"
#endif

namespace {

const ProgramOption COMMON_OPTIONS[] = {
    {"--help", "", "Print this text and exit."},
    {"--version", "", "Print the program's name and version and exit."},
};

void put(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

const ProgramOption* find(const ProgramUsage& usage, std::string_view name) {
    for (auto table : {usage.options, usage.moreOptions, std::span<const ProgramOption>(COMMON_OPTIONS)})
        for (const ProgramOption& o : table)
            if (o.name == name) return &o;
    return nullptr;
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
    put(out, usage.about);
    put(out, "\nOptions:\n");
    std::size_t width = 0;
    auto label = [](const ProgramOption& o) {
        return std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
    };
    for (auto table : {usage.options, usage.moreOptions, std::span<const ProgramOption>(COMMON_OPTIONS)})
        for (const ProgramOption& o : table) width = std::max(width, label(o).size());
    for (auto table : {usage.options, usage.moreOptions, std::span<const ProgramOption>(COMMON_OPTIONS)})
        for (const ProgramOption& o : table) {
            // The help in words after the labels' column, lines of up to 79 characters.
            std::string line = "  " + label(o);
            line.resize(width + 4, ' ');
            std::string_view rest = o.help;
            while (!rest.empty()) {
                const std::size_t room = line.size() < 79 ? 79 - line.size() : 0;
                std::size_t cut = rest.size();
                if (cut > room) {
                    cut = rest.rfind(' ', room);
                    if (cut == std::string_view::npos || cut == 0) cut = std::min(rest.find(' '), rest.size());
                }
                line += rest.substr(0, cut);
                rest.remove_prefix(cut);
                while (rest.starts_with(' ')) rest.remove_prefix(1);
                put(out, line);
                put(out, "\n");
                line.assign(width + 4, ' ');
            }
        }
    if (!usage.notes.empty()) {
        put(out, "\n");
        put(out, usage.notes);
    }
    put(out, "\nConfiguration: the file that TERVIO_CONF names, else ");
    put(out, *DEFAULT_CONF ? DEFAULT_CONF : "tervio.conf in the working directory");
    put(out, ".\n");
}

void writeVersion(std::FILE* out, std::string_view program) {
    put(out, program);
    put(out, " " TERVIO_VERSION "\n");
}

CommandLine::CommandLine(int argc, char* const* argv, const ProgramUsage& usage) : usage_(usage) {
    bool optionsEnd = false;
    for (int i = 1; i < argc && !done_; ++i) {
        std::string_view arg = argv[i];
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
    if (!done_ && words_.size() != usage.words) {
        exitCode_ = refuse(words_.size() < usage.words ? "missing " + std::string(usage.synopsis)
                                                       : "unexpected " + words_[usage.words]);
        done_ = true;
    }
    if (done_) std::fflush(stdout);
}

bool CommandLine::has(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(), [&](const auto& g) { return g.first == name; });
}

std::string CommandLine::value(std::string_view name) const {
    std::string found;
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
