// The command line of every program: its options, --help and --version, one
// usage text per program (what its manual page's synopsis and options say).
//
//   --help      the usage on standard output, exit 0, nothing else done
//   --version   "PROGRAM VERSION" on standard output, exit 0
//   anything not in the program's table (or an option without its value, a
//   wrong number of words beside the options): the usage on standard error,
//   exit 2 (EXIT_USAGE)
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The exit code of a command line that a program cannot run.
constexpr int EXIT_USAGE = 2;

// One option a program takes.
struct ProgramOption {
    std::string_view name;   // "--listen"
    std::string_view value;  // the value's name in the usage ("ADDRESS"); empty: a switch
    std::string_view help;   // what it does, one sentence
};

// What --help tells of a program.
struct ProgramUsage {
    std::string_view program{};   // its name, as --version prints it
    std::string_view synopsis{};  // the words after the name ("[--listen ADDRESS]", "import|export")
    std::string_view about{};     // what it does, lines of text
    std::span<const ProgramOption> options{};       // its own options
    std::span<const ProgramOption> moreOptions{};   // options its entry adds (common/cgi_main.cpp)
    std::size_t words = 0;      // how many words beside the options it needs
    std::size_t optionalWords = 0;  // how many more it may take
    std::string_view notes{};     // text after the options (environment, files), may be empty
};

class CommandLine {
public:
    // Reads argv (argv[0] is not read) against usage. --help and --version
    // are answered here; they and a command line that does not fit make
    // done() true with the exit code the program is to end with.
    CommandLine(int argc, char* const* argv, const ProgramUsage& usage);

    bool done() const { return done_; }
    int exitCode() const { return exitCode_; }

    // Whether the option was given (the last one counts when repeated).
    bool has(std::string_view name) const;
    // Its value; "" when it was not given.
    std::string value(std::string_view name) const;
    // The words beside the options, in order.
    const std::vector<std::string>& words() const { return words_; }

    // "PROGRAM: why" and the usage on standard error; returns EXIT_USAGE,
    // for a program that finds a value it cannot use.
    int refuse(std::string_view why) const;

private:
    const ProgramUsage& usage_;
    std::vector<std::pair<std::string, std::string>> given_;
    std::vector<std::string> words_;
    bool done_ = false;
    int exitCode_ = 0;
};

// The usage text: a synopsis line, the description, every option with its help.
void writeUsage(std::FILE* out, const ProgramUsage& usage);
// "PROGRAM VERSION" and a line end.
void writeVersion(std::FILE* out, std::string_view program);
