// Helpers shared by the tests of the campaign editor, information page,
// packing and daily reset.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "common/kampan.h"
#include "common/services.h"
#include "tests/harness.h"

namespace tvtest {

// The programs run with TZ=UTC; dates the tests expect are computed alike.
inline const bool utcDates = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return true;
}();

inline int32_t now32() { return static_cast<int32_t>(std::time(nullptr)); }

// Every file of the data directory with its bytes.
inline std::map<std::string, std::string> snapshot(const Instance& in) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(in.data()))
        if (e.is_regular_file()) files[e.path().filename().string()] = in.readFile(e.path());
    return files;
}

// The same without the event logs and the record of failed logins, which a
// refused request may extend.
inline std::map<std::string, std::string> dataSnapshot(const Instance& in) {
    auto files = snapshot(in);
    for (const char* name : {"tervio.log", "logins.log", "logins.dat", "logins.dat.lck"}) files.erase(name);
    return files;
}

// Names the files that differ instead of printing their bytes.
inline ::testing::AssertionResult sameFiles(const std::map<std::string, std::string>& expected,
                                            const std::map<std::string, std::string>& actual) {
    std::string diff;
    for (const auto& [name, bytes] : expected) {
        auto it = actual.find(name);
        if (it == actual.end()) diff += " missing " + name + ";";
        else if (it->second != bytes) diff += " changed " + name + ";";
    }
    for (const auto& [name, bytes] : actual)
        if (!expected.count(name)) diff += " new " + name + ";";
    if (diff.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "data files:" << diff;
}

inline void set(Fields& fields, const std::string& name, const std::string& value) {
    for (auto& [n, v] : fields) {
        if (n == name) {
            v = value;
            return;
        }
    }
    fields.push_back({name, value});
}

inline void drop(Fields& fields, const std::string& name) {
    std::erase_if(fields, [&](const auto& f) { return f.first == name; });
}

// Record bytes compared whole; the message names the first differing offset.
inline ::testing::AssertionResult sameBytes(const Kampan& expected, const Kampan& actual) {
    const auto* a = reinterpret_cast<const unsigned char*>(&expected);
    const auto* b = reinterpret_cast<const unsigned char*>(&actual);
    for (std::size_t i = 0; i < KAMPAN_SIZE; ++i) {
        if (a[i] != b[i])
            return ::testing::AssertionFailure()
                   << "records differ at offset " << i << ": expected " << int(a[i]) << ", got " << int(b[i]);
    }
    return ::testing::AssertionSuccess();
}

inline const Kampan* findRecord(const std::vector<Kampan>& records, const std::string& name) {
    for (const Kampan& k : records)
        if (name == k.nazev) return &k;
    return nullptr;
}

// Requests of a zone owner.
inline CgiResult asZone(const Instance& in, const std::string& zone, const std::string& password,
                        const std::string& form, Fields fields = {}, const std::string& special = "") {
    fields.push_back({"tvHideForm", form});
    fields.push_back({"tvHideUser", zone});
    fields.push_back({"tvHidePass", in.token(zone, password)});
    fields.push_back({"tvHideSpecial", special});
    return in.admin(fields);
}

// Limits the size of files written by the programs this process starts
// (children inherit the limit and the ignored SIGXFSZ): a write past the
// limit fails with EFBIG, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace tvtest
