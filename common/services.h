// Common services: fatal stop, event log, dates, small text utilities, the
// password digest, the name sanitiser and the two visit logs.
#pragma once

#include <cstdint>
#include <string>

#include "common/hit_log.h"     // writeLogFile, the hit log's writer
#include "common/nonssi_log.h"  // writeNonSsiLog, the non-SSI log's writer
#include "common/status.h"

// Visitor address of the request ("-empty-" until REMOTE_ADDR is read) and
// the referring page (tvklik). Both are cut to their buffer sizes; a worker
// puts them back before every request (cgiRequestReset, common/cgi.h).
extern char tvRemoteAddr[255];
extern char tvHttpReferer[256];

// Error, second form (tvChyba2): log line of kind ERROR, then ends the request
// by throwing RequestEnded (status 1, what was written is the answer). Writes
// nothing to the client. Only the entry of tvklik and tvbanner calls it, with
// a failed Status's texts; library code returns the Status instead.
[[noreturn]] void tvChyba2(const char* message, const char* detail);

// "PROGRAM: PATH: the system's reason (errno)" on standard error, for a
// failed call on a file whose caller reports the failure further.
void reportSystemError(const std::string& path);

// Save to the log (tvSaveLog): one event line in tervio.log (logins.log for
// the kind LOGIN), a repeat within the same second counted on the line
// already written (common/event_log.h). An ERROR also goes to standard error
// (the web server's error log), with why the event log could not take it
// when it could not (a missing or unwritable data directory, named).
// False when the event log was not written.
bool tvSaveLog(const char* kind, const char* message, const char* detail);

// Date (tvDatum): the text in local time into out (at least 23 bytes):
// "Po 06.12.1999", with time "Po 06.12.1999 18:30:05"; time 0 gives "N/A".
// Weekdays are windows-1250 text.
void tvDatum(int32_t t, char* out, bool withTime);
std::string tvDatum(int32_t t, bool withTime);

// Chop (tvChop): removes one trailing "\n"; 1 if removed.
int tvChop(char* text);

// Read environment (tvReadEnv): the variable, "" when unset. Never null.
const char* tvReadEnv(const char* name);

// Round (tvRound): rounds half up; negative values round toward zero.
int tvRound(double value);

// Last occurrence (tvstrrchr): zero-based position of the last occurrence of c, as a signed 8-bit value.
int8_t tvstrrchr(const char* text, char c);

// File exists (tvFileExist): true when the file can be opened for reading.
bool tvFileExist(const std::string& path);

// Password digest (tvSifruj "encrypt", zakodHeslo2 "encode password"):
// decimal text of the 32-bit product.
std::string tvSifruj(const char* text);
std::string zakodHeslo2(const char* text);

// Secure name (convertSecure): replaces every byte that is not an ASCII letter or digit by "_".
void convertSecure(char* text);
std::string convertSecure(std::string text);

// tvIniPathData + name sanitised by convertSecure + ".hit": a campaign name
// from a request can never leave the data directory.
std::string hitLogPath(const char* campaign);

// A value for one field of a log line: TAB, CR and LF become spaces, so no
// value can start a field or a line of its own.
std::string logField(const char* text);
// The same appended to line.
void appendLogField(std::string& line, const char* text);


// Copies text into a buffer of the given size, cut to fit, terminated.
void copyText(char* out, std::size_t size, const char* text);
