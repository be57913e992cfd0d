// A thin layer over GNU cgicc giving the programs the calls they expect.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

#include "common/command_line.h"

// The answer stream: standard output (fully buffered) for a CGI program, the
// request's output stream in a FastCGI worker.
extern FILE* cgiOut;

enum cgiFormResultType {
    cgiFormSuccess = 0,
    cgiFormTruncated = 1,
    cgiFormEmpty = 3,
    cgiFormNotFound = 4,
};

// Reads up to `length` bytes of the request body; fewer only at its end.
using CgiBodyReader = std::function<std::size_t(char* data, std::size_t length)>;

// Decodes the request (GET query string or urlencoded POST body) from the
// process environment and, for a body, `body` (standard input when empty).
// A body longer than 4 MiB, shorter than CONTENT_LENGTH, or malformed is a
// request without form data. Called by main before each cgiMain.
void cgiInit(const CgiBodyReader& body = {});

// Forgets the request's form and points cgiOut back at standard output; a
// persistent worker calls it after each request.
void cgiEnd();

// Holds the answer: what is written to cgiOut stays in memory until the
// request ends or more than `bytes` have been written, so a page that fails
// late can still be replaced by an error page of its own (cgiDiscardAnswer).
// Called by a program at the start of cgiMain; the entry sends what is held
// when the request ends (cgiReleaseAnswer), and so does an exit().
void cgiHoldAnswer(std::size_t bytes);

// Drops what was written to the held answer: true when nothing of it has
// left yet (the request can begin its answer anew), false when part of it
// has already been sent or nothing is held (then nothing is dropped).
bool cgiDiscardAnswer();

// Sends what is held and ends the hold (cgiOut is the stream under it
// again). The program entry calls it after each cgiMain.
void cgiReleaseAnswer();

// A field's value into buffer (size counts the terminator): cut to size-1
// bytes, empty when absent; CR LF and a lone CR arrive as LF.
int cgiFormString(const char* name, char* buffer, int size);

// cgiFormSuccess when the field is present at all, else cgiFormNotFound.
int cgiFormCheckboxSingle(const char* name);

// Each program defines it; its result is the exit code (in a FastCGI worker
// the request's application status).
int cgiMain();

// What each program tells its entry (common/cgi_main.cpp) of itself: the
// usage for --help and --version (the entry adds its own options), and
// `command`, run instead of a request when an option of the program's own
// table was given (nullptr when the table is empty).
struct ProgramDescription {
    ProgramUsage usage;
    int (*command)(const CommandLine& line) = nullptr;
};
// Each program defines it beside its cgiMain.
extern const ProgramDescription PROGRAM;

// Puts the request state back as a fresh process has it (the visitor's
// address and referer, common/services.h): a FastCGI worker calls it before
// every request, so nothing of one request reaches the next, not even into
// a log line written before the program has read its environment.
void cgiRequestReset();
