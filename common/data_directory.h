// Checks of the data directory (tvIniPathData) that say what is wrong and
// where: for the programs' failures and the command-line tools' refusals.
#pragma once

#include <string>

#include "common/status.h"

// The directory exists and this process may make files in it; the failure
// names the path and the system's reason.
Status dataDirectoryWritable(const std::string& dir);

// A tool started as root on a data directory of another user would leave
// files (drain.lck, kampane.lck, hit logs) that the user's programs cannot
// open again; refused, the failure says whose the directory is. Any other
// user, or root on root's directory, passes.
Status notRootOnOthersData(const std::string& dir);
