// How a request ends early on a fatal error: the error has been logged (and,
// in the administration, its page written); the exception unwinds to the
// program entry (common/cgi_main.cpp), so every file and lock held on the way
// is released by its destructor, and the request ends with status 1. A
// FastCGI worker then goes on with the next request.
#pragma once

struct RequestEnded {};
