// Extract mode's run once its folder is open: the walk, every entry's file, and the manifest's
// summary line. Shared by the program and the fuzz target, so both make the run alike.
#include "driver/driver.h"
#include "driver/entry_files.h"
#include "driver/password.h"
#include "extract/extract.h"
#include "extract/manifest.h"
#include "extract/reconcile.h"
#include "extract/terminal_text.h"

#include <random>

static char summary_bytes[512];

int extract_entries(StreamContext *ctx, std::FILE *input, EntryFiles *files) {
    extract_shared = {};
    extract_shared.test_mode = files->test_mode;
    std::random_device device;
    reconcile_reset(uint64_t{device()} << 32 | device(), uint64_t{device()} << 32 | device());
    EntryChoice *choice = &extract_options.choice;
    for (uint32_t i = 0; i < choice->count; i++)
        choice->patterns[i].matched = false;
    int status = pump_entries(ctx, extract_body, input, files);
    wipe_password();
    close_entry_file(files);
    close_extract_folder(files);
    if (files->write_error) status = EXIT_WRITE_FAILED;
    const ExtractShared *e = &extract_shared;
    // Failed entries the directory's header got out whole count as out.
    if (status == EXIT_NOT_DECODED && e->failed == e->redeemed && e->named_not_found == 0)
        status = ctx->in_cut ? EXIT_INPUT_CUT : EXIT_OK;
    // A pattern that chose nothing is likely a mistyped one: it counts as entries not extracted.
    for (uint32_t i = 0; i < choice->count; i++) {
        const NamePattern *pattern = &choice->patterns[i];
        if (pattern->excludes || pattern->matched) continue;
        print_named_line(pattern->text, "no entry matches");
        if (status == EXIT_OK || status == EXIT_INPUT_CUT) status = EXIT_NOT_DECODED;
    }
    // A directory whose end record counts other central headers than came is not whole; an
    // archive that contradicts itself is told apart from one that does not.
    if (e->directory_disagrees && status == EXIT_OK) status = EXIT_INPUT_CUT;
    if (e->contradictions && status == EXIT_OK) status = EXIT_CONTRADICTS;
    JsonLine line = {summary_bytes, 0, sizeof summary_bytes, false};
    const ManifestSummary summary = {stream_position(ctx),
                                     !ctx->in_cut && !e->directory_disagrees,
                                     e->entries,
                                     e->extracted,
                                     e->failed,
                                     e->unchecked,
                                     e->skipped,
                                     e->rescued,
                                     ctx->bytes_not_searched,
                                     e->findings,
                                     e->named_not_found,
                                     e->found_by_directory,
                                     e->has_shift,
                                     e->shift,
                                     static_cast<uint32_t>(status)};
    manifest_summary(&line, &summary);
    std::fwrite(line.data, 1, line.length, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = EXIT_WRITE_FAILED;
    return status;
}
