// What became of an entry: the one place that holds decoded bytes against what was stored and
// names what went wrong.
#include "walk/walk.h"

// Turns a refusal, a failed password check, cut data or a finished decoding into one EntryOutcome:
// a verdict, the figures behind it and a message. The functions start from outcome(), which clears
// figures and flags, and fill in what their case knows. Where the input was cut, that usually
// outranks other explanations, but not a choice to skip or bytes that match.
static EntryOutcome outcome(Verdict verdict, const char *why) {
    return {verdict, 0, 0, false, false, 0, 0, why};
}

const char ENTRY_NOT_CHOSEN[] = "not chosen";

EntryOutcome outcome_of_refusal(const char *why, bool input_cut) {
    // Compared by address, not by text: only the ENTRY_NOT_CHOSEN array itself means skipped.
    // Tested before input_cut, so an entry left out stays Skipped even when its header is cut.
    if (why == ENTRY_NOT_CHOSEN) return outcome(Verdict::Skipped, nullptr);
    return input_cut ? outcome(Verdict::Cut, "cut: the input ends inside its header")
                     : outcome(Verdict::NotExtracted, why);
}

// At least one flag must be true; with neither, the answer would still be "size differs".
static const char *differences(bool crc32_differs, bool size_differs) {
    if (crc32_differs && size_differs) return "CRC-32 and size differ";
    return crc32_differs ? "CRC-32 differs" : "size differs";
}

static constexpr const char CUT[] = "cut: the input ends inside its data";

EntryOutcome outcome_of_key_check(KeyCheck key, bool input_cut) {
    // A cut outranks the key's own answer: WrongPassword on cut input gives Cut, not Wrong.
    if (input_cut || key == KeyCheck::Cut) return outcome(Verdict::Cut, CUT);
    switch (key) {
    case KeyCheck::WrongPassword:
        return outcome(Verdict::Wrong, "wrong password");
    case KeyCheck::NoPassword:
        return outcome(Verdict::NotExtracted, "encrypted, no password");
    case KeyCheck::Unsupported:
        return outcome(Verdict::NotExtracted, "encrypted by a method not supported");
    case KeyCheck::EndUnknown:
        return outcome(Verdict::NotExtracted,
                       "encrypted and streamed: where its data ends is unknown");
    case KeyCheck::TooShort:
        return outcome(Verdict::NotExtracted, "shorter than its encryption header");
    case KeyCheck::LibraryFailed:
        return outcome(Verdict::NotExtracted, "the cryptographic library failed");
    case KeyCheck::Passed:
    case KeyCheck::Cut:
        break;
    }
    return outcome(Verdict::Cut, CUT);
}

EntryOutcome outcome_of_cut_data(const DecodeResult *result) {
    EntryOutcome o = outcome(Verdict::Cut, CUT);
    o.written = result->count;
    o.crc32_computed = result->crc32;
    return o;
}

EntryOutcome outcome_of_decoding(const DecodeResult *result, const StoredBytes *stored,
                                 bool input_cut) {
    // NotExtracted is the starting verdict, so the refused and failed cases below need only set
    // why.
    EntryOutcome o = outcome(Verdict::NotExtracted, nullptr);
    o.written = result->count;
    o.crc32_computed = result->crc32;
    if (stored->known) {
        o.stored_crc32 = stored->crc32;
        o.stored_size = stored->size;
        o.crc32_differs = !result->crc32_withheld && result->crc32 != stored->crc32;
        // The count is masked before comparing: under a mask of 0xFFFFFFFF, a count of 0x100000005
        // matches a stored 5.
        o.size_differs = stored->has_size && (result->count & stored->size_mask) != stored->size;
    }
    switch (result->outcome) {
    case DecodeOutcome::Refused:
        o.why = "its decoder refused it";
        return o;
    case DecodeOutcome::Failed:
        if (input_cut) return o.verdict = Verdict::Cut, o.why = CUT, o;
        o.why = result->over_memory_cap ? "needs more than 1 GiB of memory"
                                        : "its decoder failed: the data is damaged";
        return o;
    case DecodeOutcome::Overran:
        o.verdict = Verdict::Wrong;
        // Set outright, since an overrun counts as a size difference even where the comparison
        // above did not run.
        o.size_differs = true;
        o.why = "overran the stored size";
        return o;
    case DecodeOutcome::Decoded:
        break;
    }
    // An AES entry's code proves its bytes, the more so where it withheld the CRC-32.
    const Authentication code = result->authentication;
    o.code_differs = code == Authentication::Failed;
    // With nothing stored, a code that held is enough for Ok, and no code leaves Unchecked. A
    // failed code goes on to the tests below.
    if (!stored->known && !o.code_differs)
        return o.verdict = code == Authentication::Held ? Verdict::Ok : Verdict::Unchecked, o;
    // Comes before the input_cut test, so bytes that match stay Ok even if the input ended.
    if (!o.crc32_differs && !o.size_differs && !o.code_differs) return o.verdict = Verdict::Ok, o;
    // Bytes missing where the input ended explain the difference better than the figures.
    if (input_cut) return o.verdict = Verdict::Cut, o.why = CUT, o;
    o.verdict = Verdict::Wrong;
    // A failed code is named ahead of the CRC-32 and size, whose flags stay set in the outcome.
    o.why = o.code_differs ? "authentication code differs"
                           : differences(o.crc32_differs, o.size_differs);
    return o;
}
