// Extract mode's run once its folder is open: the walk, every entry's file, and the manifest's
// summary line. Shared by the program and the fuzz target, so both make the run alike.
#include "driver/driver.h"
#include "driver/entry_files.h"
#include "driver/password.h"
#include "extract/extract.h"
#include "extract/manifest.h"

static char summary_bytes[512];

int extract_entries(StreamContext *ctx, std::FILE *input, EntryFiles *files) {
    extract_shared = {};
    extract_shared.test_mode = files->test_mode;
    int status = pump_entries(ctx, extract_body, input, files);
    wipe_password();
    close_entry_file(files);
    close_extract_folder(files);
    if (files->write_error) status = EXIT_WRITE_FAILED;
    JsonLine line = {summary_bytes, 0, sizeof summary_bytes, false};
    const ManifestSummary summary = {stream_position(ctx),         !ctx->in_cut,
                                     extract_shared.entries,       extract_shared.extracted,
                                     extract_shared.failed,        extract_shared.unchecked,
                                     static_cast<uint32_t>(status)};
    manifest_summary(&line, &summary);
    std::fwrite(line.data, 1, line.length, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = EXIT_WRITE_FAILED;
    return status;
}
