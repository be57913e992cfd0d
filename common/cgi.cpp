#include "common/cgi.h"

#include <cgicc/CgiEnvironment.h>
#include <cgicc/CgiInput.h>
#include <cgicc/Cgicc.h>
#include <stdio_ext.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

FILE* cgiOut = stdout;

namespace {

// No administration form comes near this; a larger body is refused instead
// of allocated.
constexpr unsigned long MAX_BODY = 4ul << 20;

// Feeds cgicc from the request body with CONTENT_LENGTH clamped to what we
// accept.
class BoundedInput : public cgicc::CgiInput {
public:
    explicit BoundedInput(const CgiBodyReader& body) : body_(body) {}
    size_t read(char* data, size_t length) override {
        if (body_) return body_(data, length);
        std::cin.read(data, static_cast<std::streamsize>(length));
        return static_cast<size_t>(std::cin.gcount());
    }
    std::string getenv(const char* name) override {
        const char* v = std::getenv(name);
        std::string value = v ? v : "";
        if (std::strcmp(name, "CONTENT_LENGTH") == 0) {
            char* end = nullptr;
            unsigned long n = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || value[0] == '-' || n > MAX_BODY) return "0";
        }
        return value;
    }

private:
    const CgiBodyReader& body_;
};

std::unique_ptr<cgicc::Cgicc> form;

// CR LF and a lone CR become LF, as form values are delivered to the pages.
std::string normalizeBreaks(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += '\n';
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

const cgicc::FormEntry* findField(const char* name) {
    if (!form) return nullptr;
    const std::vector<cgicc::FormEntry>& all = form->getElements();
    for (const cgicc::FormEntry& e : all)
        if (e.getName() == name) return &e;
    return nullptr;
}

// The held answer: a stream whose buffer is the hold; what leaves it goes
// to the stream under it (`sink`) at once.
struct Hold {
    FILE* stream = nullptr;
    FILE* sink = nullptr;
    bool sent = false;  // part of the answer has left the hold
    std::unique_ptr<char[]> buffer;  // the stream's, of the size asked for
};
Hold hold;

ssize_t passOn(void*, const char* data, size_t size) {
    hold.sent = true;
    std::size_t n = std::fwrite(data, 1, size, hold.sink);
    std::fflush(hold.sink);
    return n == size ? static_cast<ssize_t>(size) : -1;
}

}  // namespace

void cgiHoldAnswer(std::size_t bytes) {
    cgiReleaseAnswer();
    cookie_io_functions_t io{};
    io.write = passOn;
    FILE* stream = fopencookie(nullptr, "w", io);
    if (!stream) return;  // the answer goes out unheld
    // A buffer of our own: given none, the C library takes a small one.
    auto buffer = std::make_unique<char[]>(bytes);
    std::setvbuf(stream, buffer.get(), _IOFBF, bytes);
    hold.stream = stream;
    hold.sink = cgiOut;
    hold.sent = false;
    hold.buffer = std::move(buffer);
    cgiOut = stream;
    // An exit() inside a request sends the held answer too, before the
    // streams under it are flushed or closed.
    static bool atExit = false;
    if (!atExit) atExit = std::atexit(cgiReleaseAnswer) == 0;
}

bool cgiDiscardAnswer() {
    if (!hold.stream || hold.sent) return false;
    __fpurge(hold.stream);
    return true;
}

void cgiReleaseAnswer() {
    if (!hold.stream) return;
    std::fclose(hold.stream);  // the last of the answer goes to the sink
    cgiOut = hold.sink;
    hold.stream = hold.sink = nullptr;
    hold.sent = false;
    hold.buffer.reset();
}

void cgiInit(const CgiBodyReader& body) {
    static char buffer[1 << 16];
    static bool buffered = false;
    if (!buffered) {
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        std::ios::sync_with_stdio(false);
        buffered = true;
    }
    form.reset();
    try {
        BoundedInput input(body);
        form = std::make_unique<cgicc::Cgicc>(&input);
    } catch (const std::exception&) {
        form.reset();  // a short or broken body: a request without form data
    }
}

void cgiEnd() {
    form.reset();
    cgiOut = stdout;
}

int cgiFormString(const char* name, char* buffer, int size) {
    if (size <= 0) return cgiFormNotFound;
    buffer[0] = '\0';
    const cgicc::FormEntry* e = findField(name);
    if (!e) return cgiFormNotFound;
    std::string value = normalizeBreaks(e->getValue());
    // A NUL byte ends a C string; what follows it is not part of the value.
    std::size_t len = std::strlen(value.c_str());
    std::size_t keep = len < static_cast<std::size_t>(size - 1) ? len : static_cast<std::size_t>(size - 1);
    std::memcpy(buffer, value.data(), keep);
    buffer[keep] = '\0';
    if (keep < len) return cgiFormTruncated;
    return len == 0 ? cgiFormEmpty : cgiFormSuccess;
}

int cgiFormCheckboxSingle(const char* name) {
    return findField(name) ? cgiFormSuccess : cgiFormNotFound;
}
