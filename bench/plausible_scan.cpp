// Asks the plausible-header test about places in files, for bench/plausible_rate.py: one request
// per line on standard input, fields split by tabs, one answer per request on standard output.
//   header OFFSET PATH        -> plausible | implausible | cannot tell yet
//   data OFFSET LENGTH PATH   -> "accepted AT" for each signature in the range that the test
//                                accepts, "planted AT" for each place counted in PLANTED, then
//                                "data SIGNATURES ACCEPTED UNDECIDED PLANTED"
// Each answer is given the bytes from its place to the end of the file, as a search of what an
// entry consumed would hold them. PLANTED counts the places of the range at which the test would
// accept the bytes after a signature standing there: the rate at which the fields that follow
// a signature pass, over many more places than there are signatures.
#include "zip/zip.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The most a header's fixed part and name can hold, so every answer is definite but at the end
// of a file.
constexpr size_t TAIL = 30 + 65535;
constexpr size_t CHUNK = size_t{1} << 20;

std::ifstream file;
std::string open_path;

size_t read_at(const std::string &path, uint64_t offset, uint8_t *into, size_t count) {
    if (path != open_path) {
        file.close();
        file.clear();
        file.open(path, std::ios::binary);
        open_path = path;
    }
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char *>(into), static_cast<std::streamsize>(count));
    return static_cast<size_t>(file.gcount());
}

const char *answer_text(HeaderPlausibility answer) {
    switch (answer) {
    case HeaderPlausibility::Plausible:
        return "plausible";
    case HeaderPlausibility::Implausible:
        return "implausible";
    case HeaderPlausibility::CannotTellYet:
        return "cannot tell yet";
    }
    return "?";
}

void answer_header(const std::string &path, uint64_t offset) {
    std::vector<uint8_t> bytes(TAIL);
    const size_t got = read_at(path, offset, bytes.data(), bytes.size());
    std::cout << answer_text(local_header_plausibility(bytes.data(), got)) << "\n";
}

void answer_data(const std::string &path, uint64_t offset, uint64_t length) {
    static const uint8_t SIGNATURE[4] = {0x50, 0x4B, 0x03, 0x04};
    std::vector<uint8_t> bytes(CHUNK + TAIL);
    uint64_t signatures = 0, accepted = 0, undecided = 0, planted = 0;
    for (uint64_t done = 0; done < length; done += CHUNK) {
        const size_t got = read_at(path, offset + done, bytes.data(), bytes.size());
        const size_t places = static_cast<size_t>(
            std::min<uint64_t>({uint64_t{CHUNK}, length - done, uint64_t{got}}));
        for (size_t i = 0; i < places; i++) {
            uint8_t *p = bytes.data() + i;
            const size_t available = got - i;
            const size_t n = std::min<size_t>(4, available);
            if (n == 4 && std::equal(p, p + 4, SIGNATURE)) {
                signatures++;
                const HeaderPlausibility a = local_header_plausibility(p, available);
                if (a == HeaderPlausibility::Plausible) {
                    accepted++;
                    std::cout << "accepted " << offset + done + i << "\n";
                }
                undecided += a == HeaderPlausibility::CannotTellYet;
            }
            uint8_t kept[4];
            std::copy(p, p + n, kept);
            std::copy(SIGNATURE, SIGNATURE + n, p);
            if (local_header_plausibility(p, available) == HeaderPlausibility::Plausible) {
                planted++;
                std::cout << "planted " << offset + done + i << "\n";
            }
            std::copy(kept, kept + n, p);
        }
        if (got < bytes.size() && places == got) break;
    }
    std::cout << "data " << signatures << " " << accepted << " " << undecided << " " << planted
              << "\n";
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    for (std::string line; std::getline(std::cin, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 3 && fields[0] == "header") {
            answer_header(fields[2], std::stoull(fields[1]));
        } else if (fields.size() == 4 && fields[0] == "data") {
            answer_data(fields[3], std::stoull(fields[1]), std::stoull(fields[2]));
        } else {
            std::cerr << "plausible_scan: what is this: " << line << "\n";
            return 2;
        }
        std::cout.flush();
    }
    return 0;
}
