// A redis-server of a test's own on a Unix socket in a temporary directory,
// persistence off, stopped by pid.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <hiredis/hiredis.h>

#include "common/redis_connection.h"
#include "common/redis_store.h"
#include "tests/harness.h"

namespace tvtest {

// A redis-server of the test's own, with no persistence.
class RedisServer {
public:
    RedisServer() : dir_(fs::temp_directory_path() / ("tvredis-" + std::to_string(::getpid()) + "-" + std::to_string(++made()))) {
        fs::create_directories(dir_);
        start();
    }
    ~RedisServer() {
        stop();
        fs::remove_all(dir_);
    }
    std::string address() const { return "unix:" + socket(); }

    void start() {
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string sock = socket();
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("redis-server", "redis-server", "--save", "", "--appendonly", "no", "--port", "0",
                     "--unixsocket", sock.c_str(), "--daemonize", "no", "--dir", dir_.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when it answers (at most 10 s).
        for (int i = 0; i < 1000; ++i) {
            RedisConnection c;
            c.use(address());
            Reply r;
            if (c.command({"PING"}, r).ok()) return;
            ::usleep(10000);
        }
        FAIL() << "redis-server did not start";
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        fs::remove(socket());
    }
    std::string socket() const { return (dir_ / "redis.sock").string(); }

private:
    static int& made() {
        static int n = 0;
        return n;
    }
    fs::path dir_;
    pid_t pid_ = -1;
};

// A test suite with a redis-server of its own, emptied before every test.
class WithRedis : public ::testing::Test {
protected:
    void SetUp() override {
        Reply r;
        connection().command({"FLUSHALL"}, r);
    }
    static void SetUpTestSuite() { server_ = new RedisServer; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static RedisConnection& connection() {
        static RedisConnection c;
        c.use(server_->address());
        return c;
    }
    static std::string address() { return server_->address(); }
    // Visit lines waiting on the stream.
    static long streamLength() {
        Reply r;
        EXPECT_TRUE(connection().command({"XLEN", redis_keys::HITS}, r).ok());
        return r ? static_cast<long>(r->integer) : -1;
    }
    // The campaign records held by the store, as their bytes.
    static std::string storedRecords() {
        Reply r;
        EXPECT_TRUE(connection().command({"GET", redis_keys::CAMPAIGNS}, r).ok());
        return r && r->str ? std::string(r->str, r->len) : "";
    }

    static inline RedisServer* server_ = nullptr;
};

}  // namespace tvtest
