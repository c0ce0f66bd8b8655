// Fixture generation, and the runs of the command-line tools that turn fixtures into test data,
// each in a temporary folder of its own.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

// A 32-bit xorshift generator that gives the low byte of its state at each step. A state of zero
// would stay zero for good, so the added 1 gives seed 0 a start of 1.
Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &byte : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = uint8_t(x);
    }
    return b;
}

Bytes text(size_t n) {
    static const char words[] = "the walker takes each byte in turn and never looks back; ";
    Bytes b(n);
    // One shift for each stretch of 64 bytes; the extra byte covers a last partial stretch, so n =
    // 100 makes two and i = 99 reads jitter[1].
    Bytes jitter = noise(n / 64 + 1, 99);
    for (size_t i = 0; i < n; i++) {
        // The phrase restarts 0 to 6 characters further on in each stretch, so repeats are long
        // but not perfectly periodic. The - 1 leaves out the terminating NUL.
        b[i] = uint8_t(words[(i + jitter[i / 64] % 7) % (sizeof words - 1)]);
        if (i % 71 == 70) b[i] = '\n';
    }
    return b;
}

Bytes image(int width, int height, bool grey) {
    std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(width) + " " +
                         std::to_string(height) + "\n255\n";
    Bytes b(header.begin(), header.end());
    Bytes grain = noise(size_t(width) * height, uint32_t(width * 31 + height));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Four bits of grain, 0 to 15, shared by all the channels of a pixel.
            uint8_t g = grain[size_t(y) * width + x] & 15;
            b.push_back(uint8_t((x * 255 / width + y / 3) ^ g));
            if (grey) continue;
            // The sum may pass 255 and wraps: y = 99 of height 100 gives 252, and with g = 15 the
            // byte is 11.
            b.push_back(uint8_t(y * 255 / height + g));
            b.push_back(uint8_t(((x / 16 + y / 16) % 2 ? 200 : 40) + g));
        }
    }
    return b;
}

namespace {

void write_file(const fs::path &path, const Bytes &data) {
    // The stream is a temporary, so it is flushed and closed when this statement ends, before any
    // tool opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

Bytes read_file(const fs::path &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void replace_all(std::string &s, const std::string &from, const std::string &to) {
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not expanded again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

} // namespace

Bytes run_tool(const std::string &command, const Bytes &input, const std::string &in_name,
               const std::string &out_name) {
    std::string pattern = (fs::temp_directory_path() / "zipwalk-fixture-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so the string holds the folder's path
    // from here on.
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "no temporary folder";
        return {};
    }
    fs::path dir = pattern;
    fs::path in = dir / in_name, out = dir / out_name, log = dir / "log";
    write_file(in, input);
    std::string line = command;
    replace_all(line, "{in}", "'" + in.string() + "'");
    replace_all(line, "{out}", "'" + out.string() + "'");
    // The command's error output goes to the log, which is quoted if the status is not 0.
    int status = std::system((line + " 2>'" + log.string() + "'").c_str());
    Bytes result;
    if (status == 0) {
        // A tool that succeeds without making the file gives empty bytes and no test failure.
        result = read_file(out);
    } else {
        Bytes why = read_file(log);
        ADD_FAILURE() << line << " failed: " << std::string(why.begin(), why.end());
    }
    // Both the output and the log are in memory by now.
    fs::remove_all(dir);
    return result;
}

Bytes xz(const Bytes &original, const std::string &options) {
    return run_tool(std::string(XZ) + " -c " + options + " < {in} > {out}", original);
}

std::vector<XzBlock> xz_blocks(const Bytes &stream) {
    // The second v adds the header columns, among them the flags read below. A failed run leaves
    // the listing empty and so gives no blocks.
    Bytes listing = run_tool(std::string(XZ) + " --robot --list -vv {in} > {out}", stream);
    std::vector<XzBlock> blocks;
    std::istringstream lines(std::string(listing.begin(), listing.end()));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');)
            fields.push_back(field);
        // block, stream, block in stream, block in file, start, original start, size, ...,
        // header size, flags ("cu": both sizes in the header), ...
        if (fields.size() < 13 || fields[0] != "block") continue;
        blocks.push_back({std::stoul(fields[4]), std::stoul(fields[5]), std::stoul(fields[6]),
                          fields[12] == "cu"});
    }
    return blocks;
}

Bytes cjpeg(const Bytes &image, const std::string &options) {
    return run_tool(std::string(CJPEG) + " " + options + " {in} > {out}", image);
}

Bytes transcode(const Bytes &jpeg) {
    // Only standard output is dropped; errors still reach the log.
    return run_tool(std::string(CJXL) + " --lossless_jpeg=1 {in} {out} >/dev/null", jpeg, "in.jpg",
                    "out.jxl");
}

// n must not exceed the size of the data.
Bytes cut(const Bytes &data, size_t n) {
    return Bytes(data.begin(), data.begin() + n);
}

Bytes flipped(const Bytes &data, size_t at) {
    Bytes b = data;
    // Inverting all eight bits always changes the byte, as 0x0F to 0xF0; the index must lie within
    // the data.
    b[at] = uint8_t(~b[at]);
    return b;
}

bool starts_with(const Bytes &data, const Bytes &prefix) {
    // The size is compared first so that std::equal cannot run past the end of shorter data. An
    // empty prefix always matches.
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}
