// The event logs of the data directory, written by tvSaveLog
// (common/services.h): tervio.log for every event but the logins, and
// logins.log for the failed logins (kind LOGIN), so that no flood of other
// events can rotate those away.
//
// A line: the date and time (tvDatum), the kind right-aligned in 10
// characters, TAB, message, one space, detail, TAB, the visitor's address.
//
// Repeats are counted, not written again: an event of tervio.log with the
// same kind, message and detail as one already written in the same second
// adds to that line instead, which then ends its text with
// " (repeated N times)": the event happened N + 1 times in that second, and
// the line keeps the address of the first. The line is rewritten in place
// under an exclusive flock of the log itself, so the count is exact across
// processes (CGI programs, FastCGI workers) and there is never more than one
// line per distinct event and second. Only the lines of the current second,
// at the end of the log, are read for that: the cost does not grow with the
// log.
//
// Rotation: tervio.log is renamed to tervio.log.1 (replacing the older one)
// before a line would take it past TERVIO_LOG_MAX_BYTES. logins.log passes
// LOGIN_LOG_MAX_BYTES the same way, but only when the logins.log.1 it would
// replace holds nothing younger than LOGIN_LOG_KEEP_SECONDS; until then it
// grows on (the login guard bounds how fast one address adds to it).
#pragma once

#include <cstdint>
#include <string>

constexpr const char* LOGIN_LOG = "logins.log";
constexpr const char* LOGIN_EVENT = "LOGIN";
constexpr unsigned long long LOGIN_LOG_MAX_BYTES = 1ULL * 1024 * 1024;
// Longer than the window in which the login guard counts failures.
constexpr long LOGIN_LOG_KEEP_SECONDS = 24 * 60 * 60;
// How much of the end of tervio.log is read to find a repeat of the current
// second; an event whose line lies further back is written anew.
constexpr long REPEAT_WINDOW_BYTES = 16 * 1024;

// The text of an event line (with its newline) at time t.
std::string eventLine(int32_t t, const char* kind, const char* message, const char* detail,
                      const char* address);

// Writes the event into its log in `dataDir`; false when the log could not
// be written (the caller says so elsewhere).
bool saveEvent(const std::string& dataDir, const char* kind, const char* message, const char* detail,
               const char* address);
