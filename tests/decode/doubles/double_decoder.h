// A test double for a decoder library: decodes by copying its input, in steps the test chooses,
// can refuse, stop early, end with a chosen result or break the contract on purpose, and aborts
// the process when the caller breaks the caller's side of the contract.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Copies input to output through a one-chunk buffer: unless a breach is configured, a decompress
// call answers 1 when it moved bytes into pending, later calls hand them out with answer 2, and
// more input is taken only once the buffer is empty. The config sets the chunk sizes, the end and
// the misbehaviour. init resets the progress of a decoding, decompress checks the caller, lets
// step do the work and records the outcome, and quit closes it. A result of 0 or less ends the
// decoding, after which only quit is accepted.
struct DoubleConfig {
    bool refuse = false;
    int32_t take = 65536;    // most bytes consumed in one call
    int32_t give = 65536;    // most bytes written in one call
    int64_t stop_after = -1; // end after consuming this many bytes; -1: when input runs out
    int32_t end_result = 0;  // the result that ends the decoding
    std::string breach;      // "overcount", "negative", "input_at_end", "idle": break the contract
    bool noisy = false;      // also set the count the caller must ignore
};

// "take=7,give=5,stop=100,end=-1,refuse,breach=idle"; unknown words are ignored.
inline DoubleConfig parse_double_config(const char *text) {
    DoubleConfig c;
    std::string s = text ? text : "";
    size_t at = 0;
    while (at < s.size()) {
        size_t comma = s.find(',', at);
        std::string word =
            s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? s.size() : comma + 1;
        size_t eq = word.find('=');
        std::string key = word.substr(0, eq);
        // A word without '=' needs the guard: npos + 1 wraps to 0 and would make the whole word
        // its own value. A bare "take" thus has an empty value, which atoi reads as 0.
        std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        if (key == "refuse") c.refuse = true;
        if (key == "take") c.take = std::atoi(value.c_str());
        if (key == "give") c.give = std::atoi(value.c_str());
        if (key == "stop") c.stop_after = std::atoll(value.c_str());
        if (key == "end") c.end_result = std::atoi(value.c_str());
        if (key == "breach") c.breach = value;
        if (key == "noisy") c.noisy = true;
    }
    return c;
}

struct DoubleCall {
    // The counts are as the call left them: after a result of 1, out_count still shows the room
    // offered, not bytes written.
    int32_t in_offered, out_offered, result, in_count, out_count;
};

struct DoubleDecoder {
    explicit DoubleDecoder(const char *library_name, DoubleConfig c = {})
        : name(library_name), config(c) {}

    const char *name;
    DoubleConfig config;
    std::FILE *log = nullptr;
    bool active = false;
    bool ended = false;
    int64_t consumed = 0;
    uint8_t pending[65536] = {};
    int32_t pending_length = 0;
    int inits = 0;
    int quits = 0;
    std::vector<DoubleCall> calls;

    template <typename... Args> void note(const char *format, Args... args) {
        if (!log) return;
        std::fprintf(log, "%s ", name);
        std::fprintf(log, format, args...);
        std::fputc('\n', log);
        // Flushed line by line because abort, which follows a violation, need not write out
        // buffered output.
        std::fflush(log);
    }

    [[noreturn]] void violation(const char *what) {
        note("VIOLATION %s", what);
        std::fprintf(stderr, "%s double: caller broke the contract: %s\n", name, what);
        std::abort();
    }

    int32_t init() {
        if (active) violation("Init while a decoding is in progress");
        note("Init");
        inits++;
        // A refused Init is counted but leaves active false, so a Quit after it is a violation.
        if (config.refuse) return 1;
        active = true;
        ended = false;
        consumed = 0;
        pending_length = 0;
        return 0;
    }

    int32_t quit() {
        if (!active) violation("Quit without a started decoding");
        note("Quit");
        quits++;
        active = false;
        return 0;
    }

    int32_t decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
        if (!active) violation("Decompress outside a decoding");
        if (ended) violation("Decompress after the decoding ended");
        if (*in_count < 0 || *in_count > 65536) violation("in_count out of range");
        if (*out_count < 1 || *out_count > 65536) violation("out_count out of range");
        // A null input pointer is accepted with a count of 0, since step returns before it would
        // copy from it.
        if ((*in_count > 0 && !in) || !out) violation("null window");
        int32_t in_offered = *in_count;
        int32_t out_offered = *out_count;
        int32_t result = step(in, in_count, out, out_count);
        if (config.noisy && result == 1) *out_count = out_offered;
        if (config.noisy && result != 1) *in_count = in_offered;
        calls.push_back({in_offered, out_offered, result, *in_count, *out_count});
        note("Decompress in=%d out=%d -> %d in=%d out=%d", in_offered, out_offered, result,
             *in_count, *out_count);
        if (result <= 0) ended = true;
        return result;
    }

    bool stopped() const { return config.stop_after >= 0 && consumed >= config.stop_after; }

    int32_t step(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
        if (config.breach == "overcount" && *in_count > 0) return *in_count += 1, 1;
        if (config.breach == "negative") return *out_count = -1, 2;
        if (config.breach == "input_at_end" && *in_count == 0) return 1;
        if (config.breach == "idle") return *out_count = 0, 2;

        if (pending_length > 0) {
            int32_t n = std::min({pending_length, *out_count, config.give});
            std::memcpy(out, pending, static_cast<size_t>(n));
            std::memmove(pending, pending + n, static_cast<size_t>(pending_length - n));
            pending_length -= n;
            *out_count = n;
            // The end comes with the last bytes, not in a call of its own: with take=7, give=5,
            // stop=7 and ample windows, the first call takes 7, the second writes 5 and answers 2,
            // the third writes 2 and answers end_result.
            return pending_length == 0 && stopped() ? config.end_result : 2;
        }
        // Reached only with pending empty, so no taken byte is lost at the end. stop=0 ends on the
        // first call without consuming anything.
        if (stopped() || *in_count == 0) return *out_count = 0, config.end_result;
        int64_t room = config.stop_after >= 0 ? config.stop_after - consumed : INT64_MAX;
        // n never exceeds the offered count, at most 65536, so it fits int32_t and pending however
        // large room is. With take=7, stop=100 and ample input, fourteen rounds consume 98 bytes
        // and the next takes 2.
        int32_t n = static_cast<int32_t>(std::min<int64_t>({*in_count, config.take, room}));
        std::memcpy(pending, in, static_cast<size_t>(n));
        pending_length = n;
        consumed += n;
        *in_count = n;
        return 1;
    }
};
