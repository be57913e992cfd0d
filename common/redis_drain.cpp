/*
 * Moves the shared store's hit stream into local hit logs in batches, keeping a journal so that a
 * killed run can safely be repeated. drain() checks the host role, takes drain.lck and settles any
 * old journal through recover(). For each batch it reads entries, journals the last id and the
 * current file lengths, appends and syncs the lines, deletes the ids and removes the journal.
 * drainVisitLines and drainSlice differ only in the bounds they pass.
 */
#include "common/redis_drain.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/campaign_store.h"
#include "common/host_role.h"
#include "common/io.h"
#include "common/redis_store.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

// Entries per XRANGE and per XDEL, which makes RUN_LINES 5,000,000 lines.
constexpr long BATCH = 500;
// A whole drain stops after this many lines even when displays refill the
// stream as fast as it empties; the next run goes on.
constexpr long RUN_LINES = 10000 * BATCH;
constexpr const char* JOURNAL = "drain.journal";

// One stream entry: its id, then the values of its f (file) and l (line) fields. A field the entry
// lacks stays empty.
struct Entry {
    std::string id;
    std::string file;
    std::string line;
};

std::string dataPath(const std::string& name) { return std::string(tvIniPathData) + name; }

// A test hook: the drain stops dead after step n (1 journal written, 2
// lines in the files, 3 ids deleted).
void stopAfter(int step) {
    const char* at = std::getenv("TERVIO_DRAIN_STOP_AFTER");
    // _exit skips destructors and buffered output, as a kill would.
    if (at && std::atoi(at) == step) ::_exit(3);
}

// Only a hit log of this directory may be named by a stream entry.
bool hitLogName(const std::string& name) {
    // Allows only letters, digits and underscores before ".hit", and at least one of them.
    // "../x.hit" and "a.b.hit" are both refused.
    if (name.size() <= 4 || !name.ends_with(".hit")) return false;
    for (std::size_t i = 0; i + 4 < name.size(); ++i) {
        char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

bool syncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

long fileLength(const std::string& path) {
    struct stat st{};
    // A missing file counts as length 0, so a later cut-back leaves it alone.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The journal: the batch's last id, then "length TAB file" per file.
bool writeJournal(const std::string& lastId, const std::map<std::string, long>& lengths) {
    std::string text = lastId + "\n";
    // For example, last id 5-0 with two files gives "5-0\n120\ta.hit\n0\tb.hit\n". The map sorts
    // the files by name.
    for (const auto& [file, length] : lengths) text += std::to_string(length) + "\t" + file + "\n";
    // The journal is written to .new and synced, then renamed and the directory synced, so it is
    // either whole or absent.
    const std::string path = dataPath(JOURNAL), temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeFull(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    return ok && syncPath(tvIniPathData, O_RDONLY | O_DIRECTORY);
}

// Settles a journal left by a drain that did not finish.
Status recover(RedisConnection& redis) {
    const std::string path = dataPath(JOURNAL);
    FilePtr f = openFile(path, "r");
    if (!f) return Status::OK();
    std::string lastId, line;
    std::vector<std::pair<std::string, long>> files;
    // If the first line cannot be read, no files are read and nothing is cut; the journal is only
    // removed.
    bool whole = readLine(f.get(), lastId);
    while (whole && readLine(f.get(), line)) {
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos) return Status::Error("Damaged drain journal", path);
        files.emplace_back(line.substr(tab + 1), std::atol(line.substr(0, tab).c_str()));
    }
    f.reset();
    if (whole && !lastId.empty()) {
        Reply r;
        // Looks up the batch's last id. Since one XDEL removes the whole batch, a present id means
        // the deletion never ran, so the appended lines are cut back. An absent id means the batch
        // was finished.
        Status s = redis.command({"XRANGE", redis_keys::HITS, lastId, lastId}, r);
        if (!s.ok()) return s;
        if (r->type == REDIS_REPLY_ARRAY && r->elements > 0) {
            // The batch is still in the stream: it will be written again.
            for (const auto& [file, length] : files) {
                if (!hitLogName(file)) continue;
                const std::string hit = dataPath(file);
                if (fileLength(hit) > length && ::truncate(hit.c_str(), length) != 0)
                    return Status::Error("Not open file", hit);
                syncPath(hit, O_WRONLY);
            }
        }
    }
    ::unlink(path.c_str());
    return Status::OK();
}

Status readBatch(RedisConnection& redis, long size, std::vector<Entry>& batch) {
    Reply r;
    const std::string count = std::to_string(size);
    Status s = redis.command({"XRANGE", redis_keys::HITS, "-", "+", "COUNT", count}, r);
    if (!s.ok()) return s;
    // A reply that is not an array gives an empty batch, and malformed entries are skipped.
    for (std::size_t i = 0; r->type == REDIS_REPLY_ARRAY && i < r->elements; ++i) {
        const redisReply* e = r->element[i];
        if (e->type != REDIS_REPLY_ARRAY || e->elements != 2) continue;
        Entry entry{std::string(e->element[0]->str, e->element[0]->len), "", ""};
        const redisReply* fields = e->element[1];
        for (std::size_t j = 0; j + 1 < fields->elements; j += 2) {
            std::string name(fields->element[j]->str, fields->element[j]->len);
            std::string value(fields->element[j + 1]->str, fields->element[j + 1]->len);
            if (name == "f") entry.file = value;
            else if (name == "l") entry.line = value;
        }
        batch.push_back(std::move(entry));
    }
    return Status::OK();
}

Status appendBatch(const std::vector<Entry>& batch, const std::map<std::string, long>& lengths) {
    std::map<std::string, std::string> text;
    for (const Entry& e : batch)
        if (lengths.count(e.file)) text[e.file] += e.line;
    for (const auto& [file, lines] : text) {
        const std::string path = dataPath(file);
        // Each file is appended and synced before the next. A failure partway leaves the journal
        // to cut back the files already written.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return Status::Error("Not open file", path);
        bool ok = writeFull(fd, lines) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return Status::Error("Not open file", path);
    }
    return Status::OK();
}

// How far one drain may go.
struct Bounds {
    long lines;                                      // at most this many lines
    std::chrono::steady_clock::time_point deadline;  // no batch begun after it
    bool wait;                                       // for a drain already running
};

Status drain(const Bounds& bounds, DrainCount& count) {
    count = {};
    const std::string address = storeAddress();
    if (address.empty()) return Status::OK();
    RedisConnection redis;
    redis.use(address);
    // The lines belong in the administration's hit logs, nowhere else.
    Status role = mustBeAdministration(redis, tvIniPathData);
    if (!role.ok()) return role;
    // One drain at a time on this host.
    FileLock lock(dataPath("drain.lck"), false, bounds.wait);
    if (!lock.locked() && !lock.busy()) return Status::Error("Not open file", dataPath("drain.lck"));
    // When the lock is busy and was not waited for, recovery and the loop are skipped and only
    // XLEN runs.
    Status s = lock.locked() ? recover(redis) : Status::OK();
    while (s.ok() && lock.locked() && count.moved < bounds.lines &&
           std::chrono::steady_clock::now() < bounds.deadline) {
        std::vector<Entry> batch;
        // The last batch shrinks so the run never passes bounds.lines. For example, 1200 lines
        // gives batches of 500, 500 and 200.
        s = readBatch(redis, std::min(BATCH, bounds.lines - count.moved), batch);
        if (!s.ok() || batch.empty()) break;
        std::map<std::string, long> lengths;
        for (const Entry& e : batch)
            if (hitLogName(e.file)) lengths.emplace(e.file, fileLength(dataPath(e.file)));
        if (!writeJournal(batch.back().id, lengths)) return Status::Error("Not open file", dataPath(JOURNAL));
        stopAfter(1);
        s = appendBatch(batch, lengths);
        if (!s.ok()) return s;  // the journal cuts the files back next time
        stopAfter(2);
        // A single command for the whole batch, so the stream holds either all of the batch's ids
        // or none of them, which is what recover() tests.
        std::vector<std::string_view> del{"XDEL", redis_keys::HITS};
        for (const Entry& e : batch) del.push_back(e.id);
        Reply r;
        s = redis.command(del, r);
        if (!s.ok()) return s;
        stopAfter(3);
        ::unlink(dataPath(JOURNAL).c_str());
        count.moved += static_cast<long>(batch.size());
    }
    if (!s.ok()) return s;
    Reply r;
    // Reports what remains in the stream. Its failure becomes the result even after lines were
    // moved.
    s = redis.command({"XLEN", redis_keys::HITS}, r);
    if (s.ok() && r->type == REDIS_REPLY_INTEGER) count.waiting = static_cast<long>(r->integer);
    return s;
}

}  // namespace

Status drainVisitLines(long* moved) {
    DrainCount count;
    // No deadline, and the lock is waited for: a run goes on until the stream is empty or
    // RUN_LINES is reached.
    Status s = drain({RUN_LINES, std::chrono::steady_clock::time_point::max(), true}, count);
    if (moved) *moved = count.moved;
    return s;
}

Status drainSlice(long maxLines, std::chrono::milliseconds maxTime, DrainCount& count) {
    // The deadline is fixed here, and a batch begun before it still runs to the end.
    return drain({maxLines, std::chrono::steady_clock::now() + maxTime, false}, count);
}
