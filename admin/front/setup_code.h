// The first run's setup code. Until tervio.conf exists anyone who reaches
// the program gets the configuration form; it saves only with the code kept
// in SETUP_CODE_FILE beside tervio.conf (confDirectory()), which only the machine's owner can read: ./run prints it,
// the Debian package's installation writes it, and the first visit makes it
// when neither did. The first save removes it.
#pragma once

#include <string>

constexpr const char* SETUP_CODE_FILE = "setup.code";
constexpr const char* SETUP_CODE_FIELD = "setup_code";

// Where the code is kept, as a full path.
std::string setupCodePath();
// The code, made when missing; empty when it cannot be made.
std::string setupCode();
// Whether the form carries the code; when not, `message` gets what to do.
bool setupCodeAccepted(std::string& message);
// The form's row for the code and the text saying where it is.
void setupCodeRow();
// The first save is done: the code is spent.
void setupCodeSpent();

// The served directory (DOCUMENT_ROOT: where the help and the stylesheet
// are served from) that holds `dataDir`, or "" when none does.
std::string servedDirectoryHolding(const std::string& dataDir);
