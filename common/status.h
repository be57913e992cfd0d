// The result of an operation that can fail, in the manner of LevelDB: OK, or
// an error carrying the two texts that the error page or the ERROR log line
// shows (a message and a detail such as a path or a campaign name). Library
// code returns one and never ends the process; the program's entry (or a
// page handler, through tvChyba) decides what a failure means for the request.
#pragma once

#include <string>
#include <utility>

class Status {
public:
    Status() = default;
    static Status OK() { return Status(); }
    static Status Error(std::string message, std::string detail = "") {
        return Status(Code::error, std::move(message), std::move(detail));
    }
    // The looked-for record is not there (the file itself was read).
    static Status NotFound(std::string message, std::string detail = "") {
        return Status(Code::notFound, std::move(message), std::move(detail));
    }

    bool ok() const { return code_ == Code::ok; }
    bool isNotFound() const { return code_ == Code::notFound; }
    const std::string& message() const { return message_; }
    const std::string& detail() const { return detail_; }

private:
    enum class Code { ok, error, notFound };
    Status(Code code, std::string message, std::string detail)
        : code_(code), message_(std::move(message)), detail_(std::move(detail)) {}

    Code code_ = Code::ok;
    std::string message_;
    std::string detail_;
};
