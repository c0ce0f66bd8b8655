// Extract mode's run once its folder is open: the walk, every entry's file, and the manifest's
// summary line. Shared by the program and the fuzz target, so both make the run alike.
#include "driver/driver.h"
#include "driver/entry_files.h"
#include "driver/password.h"
#include "extract/extract.h"
#include "extract/manifest.h"
#include "extract/terminal_text.h"

static char summary_bytes[512];

// "zipwalk: PATTERN: no entry matches" on standard error, the pattern escaped as an entry's name
// is. Taken in pieces that never part a continuation byte from its character.
static void print_unmatched_pattern(const char *pattern) {
    constexpr size_t PIECE = 1024;
    static char text[TERMINAL_BYTES_PER_BYTE * (PIECE + 4)];
    const auto *p = reinterpret_cast<const uint8_t *>(pattern);
    const uint8_t *const end = p + std::strlen(pattern);
    std::fputs("zipwalk: ", stderr);
    while (p < end) {
        const uint8_t *piece_end = p + std::min<size_t>(PIECE, end - p);
        while (piece_end < end && (*piece_end & 0xC0) == 0x80 && piece_end < p + PIECE + 3)
            piece_end++;
        std::fwrite(text, 1, terminal_text(p, piece_end - p, text), stderr);
        p = piece_end;
    }
    std::fputs(": no entry matches\n", stderr);
}

int extract_entries(StreamContext *ctx, std::FILE *input, EntryFiles *files) {
    extract_shared = {};
    extract_shared.test_mode = files->test_mode;
    EntryChoice *choice = &extract_options.choice;
    for (uint32_t i = 0; i < choice->count; i++)
        choice->patterns[i].matched = false;
    int status = pump_entries(ctx, extract_body, input, files);
    wipe_password();
    close_entry_file(files);
    close_extract_folder(files);
    if (files->write_error) status = EXIT_WRITE_FAILED;
    // A pattern that chose nothing is likely a mistyped one: it counts as entries not extracted.
    for (uint32_t i = 0; i < choice->count; i++) {
        const NamePattern *pattern = &choice->patterns[i];
        if (pattern->excludes || pattern->matched) continue;
        print_unmatched_pattern(pattern->text);
        if (status == EXIT_OK || status == EXIT_INPUT_CUT) status = EXIT_NOT_DECODED;
    }
    JsonLine line = {summary_bytes, 0, sizeof summary_bytes, false};
    const ManifestSummary summary = {stream_position(ctx),   !ctx->in_cut,
                                     extract_shared.entries, extract_shared.extracted,
                                     extract_shared.failed,  extract_shared.unchecked,
                                     extract_shared.skipped, static_cast<uint32_t>(status)};
    manifest_summary(&line, &summary);
    std::fwrite(line.data, 1, line.length, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = EXIT_WRITE_FAILED;
    return status;
}
