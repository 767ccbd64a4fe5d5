// Model-based test of the table. A plain reference model of the stored records (in physical
// order, with their filter marks), of the cursor and of the edit in progress runs beside a
// TdxMemData through long deterministic random sequences of operations: insert, append,
// edit, field and blob writes, post, cancel, delete, navigation, bookmarks, changes of the
// sort field and the sort options, filter handlers, Locate, Lookup, PositionOfValue, save,
// save-then-load, refresh, read-only spells and reopen. The table has fields of every kind
// the engine compares (text, integer, float, Boolean, date, ftAutoInc), a calculated field
// that OnCalcFields fills, and a memo. Every third sequence runs with a data link that asks
// for three record buffers, as a grid would. After every step the table must agree with the
// model: the stored records with their identifiers and values, the filter list, the visible
// count, RecNo, Bof, Eof, the current record's field values and every bookmark taken so far.
//
// The model keeps the records in a vector and replays the documented procedures where the
// result depends on them (the quicksort's order of equal values, the reposition after a
// post, the bisection of a sorted locate), so that the order is compared exactly.
//
// A failing sequence is shrunk by removing steps while it still fails; the shortest
// sequence found is printed with its seed. QUILLMAR_MODEL_SEQUENCES and
// QUILLMAR_MODEL_STEPS make the run longer than the CI default (200 sequences of 300 steps),
// QUILLMAR_MODEL_SEED sets the first seed.
//
// The model is in model_table.h, the harness that runs it beside the table in
// model_harness.h, the sequences in model_generator.h; the regression tests of the faults
// the model found are in model_regressions_test.cpp.
#include <gtest/gtest.h>

#include "tests/memdata/model_generator.h"

namespace {

TEST(TableModel, RandomSequencesAgreeWithTheModel) {
    const long sequences = EnvNumber("QUILLMAR_MODEL_SEQUENCES", 200);
    const int steps = static_cast<int>(EnvNumber("QUILLMAR_MODEL_STEPS", 300));
    const uint64_t seed = static_cast<uint64_t>(EnvNumber("QUILLMAR_MODEL_SEED", 1));
    RunSeeds(seed, sequences, steps);
}

}  // namespace
