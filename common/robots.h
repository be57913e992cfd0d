// Robots are not counted: roboti.dat in the data directory lists user-agent
// patterns, one a line (a case-insensitive part of the User-Agent header;
// empty lines and lines starting with "#" say nothing). A display or click
// whose user agent holds one of them is answered as any other but changes no
// counter and writes no line. Without the file nothing is filtered.
#pragma once

#include <string>
#include <string_view>

constexpr const char* ROBOTS_FILE = "roboti.dat";  // "roboti": robots

// The list a new installation starts with (written by the first-run save).
extern const char* const DEFAULT_ROBOTS;

// True when userAgent holds a pattern of the list `patterns` (the text of
// the file).
bool matchesRobotList(std::string_view patterns, std::string_view userAgent);

// Is a robot (tvJeRobot): true when the request's HTTP_USER_AGENT matches tvIniPathData + roboti.dat;
// false without that file.
bool tvJeRobot();

// Writes the default list into dataDir (ending in "/") unless a list is
// already there. False when it cannot be written.
bool writeDefaultRobots(const std::string& dataDir);
