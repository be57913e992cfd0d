// A thin layer over GNU cgicc giving the programs the calls they expect.
#pragma once

#include <cstdio>

// The answer stream (standard output, fully buffered).
extern FILE* cgiOut;

enum cgiFormResultType {
    cgiFormSuccess = 0,
    cgiFormTruncated = 1,
    cgiFormEmpty = 3,
    cgiFormNotFound = 4,
};

// Decodes the request (GET query string or urlencoded POST body). A body
// shorter than CONTENT_LENGTH, or a malformed one, is a request without form
// data. Called once by main before cgiMain.
void cgiInit();

// A field's value into buffer (size counts the terminator): cut to size-1
// bytes, empty when absent; CR LF and a lone CR arrive as LF.
int cgiFormString(const char* name, char* buffer, int size);

// cgiFormSuccess when the field is present at all, else cgiFormNotFound.
int cgiFormCheckboxSingle(const char* name);

// Each program defines it; its result is the exit code.
int cgiMain();
