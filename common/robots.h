// Robots are not counted: roboti.dat in the data directory lists user-agent
// patterns, one a line (empty lines and lines starting with "#" say
// nothing). A pattern matches where the User-Agent header holds it, capitals
// or not, as whole words: a letter or digit of the pattern's edge may not
// touch a letter or digit of the header ("bot" is found in "some bot/1.0"
// and "Mail.RU_Bot", not in a phone named "CUBOT" nor in "Googlebot", which
// the list names in full). A display or click whose user agent matches is
// answered as any other but changes no counter and writes no line. Without
// the file nothing is filtered.
//
// With the shared store the list comes from the store (common/host_role.h):
// the administration host puts its roboti.dat there, and every host reads
// it from there, so a new web host with an empty data directory filters the
// same robots.
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr const char* ROBOTS_FILE = "roboti.dat";  // "roboti": robots

// The list a new installation starts with (written by the first-run save).
extern const char* const DEFAULT_ROBOTS;

// The patterns of a list, read once, lower case.
class RobotList {
public:
    RobotList() = default;
    explicit RobotList(std::string_view text);
    bool matches(std::string_view userAgent) const;

private:
    std::vector<std::string> patterns_;
};

// True when userAgent holds a pattern of the list `patterns` (the text of
// the file).
bool matchesRobotList(std::string_view patterns, std::string_view userAgent);

// The list a file's text stands for: the text itself, except that a list
// left exactly as an older release wrote it (its patterns were parts of
// words) stands for today's default.
std::string_view robotListText(std::string_view fileText);

// The text of roboti.dat in dataDir (ending in "/"), through robotListText;
// false when there is no such file (or it cannot be read).
bool readRobotsFile(const std::string& dataDir, std::string& text);

// Is a robot (tvJeRobot): true when the request's HTTP_USER_AGENT matches
// the list: the shared store's when the store is in use, else
// tvIniPathData + roboti.dat (false without that file).
bool tvJeRobot();

// Writes the default list into dataDir (ending in "/") unless a list is
// already there. False when it cannot be written.
bool writeDefaultRobots(const std::string& dataDir);
