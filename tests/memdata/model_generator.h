// The model-based test's generator: deterministic random sequences of operations, their
// run through the harness, and the shrinking of a failing sequence to a short one.
// Included by model_test.cpp only.
#pragma once

#include "tests/memdata/model_harness.h"

namespace {
// --- Sequences ------------------------------------------------------------------------------

struct Rng {
    // The whole generator state; each call to Next advances it by a fixed increment and returns a
    // mix of the new value, so one seed always replays the same numbers.
    uint64_t state;
    uint64_t Next() {
        // Only this line changes the state; the shifts and multiplies below work on the copy z.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1 by remainder; n must be positive, since zero would divide by zero.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

// One operation kind and its share of the draws: beside the total of 743, a weight of 30 comes up
// in about 4% of draws.
struct Weighted {
    OpKind kind;
    int weight;
};

// How often each operation comes; edits and posts outnumber deletes so that tables grow.
const std::vector<Weighted> kWeights = {
    {OpKind::Insert, 60},        {OpKind::Append, 80},         {OpKind::Edit, 70},
    {OpKind::SetValue, 60},      {OpKind::ClearValue, 15},     {OpKind::BlobWrite, 15},
    {OpKind::BlobPatch, 15},     {OpKind::Post, 40},           {OpKind::Cancel, 10},
    {OpKind::Delete, 30},        {OpKind::First, 15},          {OpKind::Last, 15},
    {OpKind::Next, 40},          {OpKind::Prior, 30},          {OpKind::MoveBy, 15},
    {OpKind::SetRecNo, 20},      {OpKind::TakeBookmark, 20},   {OpKind::GotoBookmark, 20},
    {OpKind::Refresh, 5},        {OpKind::Scan, 8},            {OpKind::Reopen, 1},
    {OpKind::SetSortedField, 15}, {OpKind::SetSortOptions, 10}, {OpKind::SetFilter, 12},
    {OpKind::RemoveFilter, 5},   {OpKind::Locate, 40},         {OpKind::LocateMulti, 12},
    {OpKind::Lookup, 25},        {OpKind::PositionOfValue, 10}, {OpKind::Save, 3},
    {OpKind::SaveLoad, 3},       {OpKind::SetReadOnly, 3},      {OpKind::SetRing, 6},
    {OpKind::SetPostCheck, 3},  {OpKind::SetIndex, 12},
};

// Draws the kind by weight, then the operands that kind reads; field is drawn for every kind,
// whether it reads it or not.
Op RandomOp(Rng& rng) {
    // Summed once, on the first call; with the weights above it is 743.
    static const int total = [] {
        int t = 0;
        for (const Weighted& w : kWeights) t += w.weight;
        return t;
    }();
    // Walks the weights, subtracting each: a pick of 150 passes Insert (150 - 60 = 90) and Append
    // (90 - 80 = 10) and stops at Edit, since 10 < 70. As the pick is below the total, some entry
    // always stops it.
    int pick = rng.Below(total);
    Op op;
    for (const Weighted& w : kWeights) {
        if (pick < w.weight) {
            op.kind = w.kind;
            break;
        }
        pick -= w.weight;
    }
    op.field = rng.Below(kFieldCount);
    switch (op.kind) {
        case OpKind::SetValue: op.a = rng.Below(static_cast<int>(Domain(op.field).size())); break;
        case OpKind::BlobWrite: op.a = rng.Below(static_cast<int>(kNotes.size())); break;
        case OpKind::BlobPatch:
            // The patch offset, 0 to 13.
            op.a = rng.Below(14);
            op.b = rng.Below(static_cast<int>(kNotes.size()));
            break;
        // A step from -3 to 3, zero included.
        case OpKind::MoveBy: op.a = rng.Below(7) - 3; break;
        // A record number from 0 to 11.
        case OpKind::SetRecNo: op.a = rng.Below(12); break;
        // Any number here: GotoBookmark takes it modulo the count of bookmarks taken, so it picks
        // among them.
        case OpKind::GotoBookmark: op.a = rng.Below(1000); break;
        case OpKind::SetSortedField: op.a = rng.Below(static_cast<int>(kSortNames.size())); break;
        // Two bits, as ApplyOp reads them: 1 for descending, 2 for case-insensitive.
        case OpKind::SetSortOptions: op.a = rng.Below(4); break;
        // 1 to 4; 0 would remove the filter, which RemoveFilter does.
        case OpKind::SetFilter: op.a = 1 + rng.Below(4); break;
        case OpKind::SetRing: op.a = 1 + rng.Below(4); break;
        // From -1 to the last index; -1 sets an empty index name.
        case OpKind::SetIndex: op.a = rng.Below(static_cast<int>(kIndexes.size()) + 1) - 1; break;
        // On two times in three.
        case OpKind::SetPostCheck: op.a = rng.Below(3) != 0; break;
        case OpKind::Locate:
        case OpKind::Lookup:
            // One Locate or Lookup in six searches the RecId field in place of the drawn one.
            if (rng.Below(6) == 0) op.field = kRecId;
            // About one in twelve gets -1, which is no index into the field's domain, and goes to
            // KeyValue as it is.
            op.a = rng.Below(12) == 0 ? -1 : rng.Below(static_cast<int>(Domain(op.field).size()));
            // The low two bits become the locate options: 1 case-insensitive, 2 partial key.
            op.options = rng.Below(4);
            op.b = rng.Below(static_cast<int>(kResultNames.size()));
            break;
        case OpKind::LocateMulti:
            // b and c index the two keys' domains; about one in twenty of each is -1 instead.
            op.a = rng.Below(static_cast<int>(kMultiKeys.size()));
            op.b = rng.Below(20) == 0 ? -1 : rng.Below(12);
            op.c = rng.Below(20) == 0 ? -1 : rng.Below(12);
            op.options = rng.Below(4);
            break;
        case OpKind::PositionOfValue:
            // 99 marks a key that is no value of the field, and ApplyOp then passes the string
            // "x"; it is kept only for integer, float and text fields and becomes 0 for the
            // others.
            op.a = rng.Below(10) == 0 ? 99 : rng.Below(static_cast<int>(Domain(op.field).size()));
            if (op.a == 99 && kInfo[op.field].kind != Kind::Integer && kInfo[op.field].kind != Kind::Float &&
                kInfo[op.field].kind != Kind::Text)
                op.a = 0;
            break;
        default: break;
    }
    return op;
}

// Mostly random steps; a new or edited record is usually filled and posted at once, so
// that the tables grow to a few dozen records.
std::vector<Op> RandomSequence(uint64_t seed, int steps) {
    Rng rng{seed};
    std::vector<Op> ops;
    // One pass adds at most five ops, so the list can overshoot steps by up to four before the cut
    // below.
    ops.reserve(static_cast<size_t>(steps) + 8);
    while (static_cast<int>(ops.size()) < steps) {
        Op op = RandomOp(rng);
        // A SetReadOnly draw becomes a pair: on, zero to three random ops, then off again.
        if (op.kind == OpKind::SetReadOnly) {
            // A short read-only spell.
            op.a = 1;
            ops.push_back(op);
            // The ops inside the spell are drawn plainly, without the fill-and-post follow-up
            // below.
            for (int k = rng.Below(4); k > 0; --k) ops.push_back(RandomOp(rng));
            op.a = 0;
            ops.push_back(op);
            continue;
        }
        ops.push_back(op);
        const bool starts = op.kind == OpKind::Insert || op.kind == OpKind::Append || op.kind == OpKind::Edit;
        // One start in five is left open, so later random ops meet a pending record.
        if (!starts || rng.Below(5) == 0) continue;
        for (int k = 1 + rng.Below(3); k > 0; --k) {
            Op set;
            // One to three assignments, one in eight of them a blob write, then a Post, or a
            // Cancel one time in ten.
            set.kind = rng.Below(8) == 0 ? OpKind::BlobWrite : OpKind::SetValue;
            set.field = rng.Below(kFieldCount);
            set.a = rng.Below(static_cast<int>(set.kind == OpKind::BlobWrite ? kNotes.size() : Domain(set.field).size()));
            ops.push_back(set);
        }
        Op end;
        end.kind = rng.Below(10) == 0 ? OpKind::Cancel : OpKind::Post;
        ops.push_back(end);
    }
    // Cuts the overshoot of the last pass, which can drop the closing SetReadOnly or Post of that
    // pass.
    ops.resize(static_cast<size_t>(steps));
    return ops;
}

// The result of a run; step is the zero-based index of the first op that gave a problem, and
// problem is its text.
struct Outcome {
    bool failed = false;
    size_t step = 0;
    std::string problem;
};

// Figures of a run: how many records the tables held, summed over the steps, and at most.
struct Figures {
    // Every Run adds to these, Shrink's reruns included; RunSeeds prints them only when no
    // sequence fails.
    long steps = 0, records = 0, largest = 0;
} gFigures;

// Each run builds a fresh Harness, so runs share no table or model state; only gFigures carries
// over.
Outcome Run(const std::vector<Op>& ops, int ring) {
    Harness harness(ring);
    for (size_t i = 0; i < ops.size(); ++i) {
        std::string problem = harness.Step(ops[i]);
        // The failing step is not added to the figures.
        if (!problem.empty()) return {true, i, problem};
        const long stored = harness.StoredRecords();
        ++gFigures.steps;
        gFigures.records += stored;
        gFigures.largest = std::max(gFigures.largest, stored);
    }
    return {};
}

// Removes steps, in chunks that halve, for as long as the sequence still fails.
std::vector<Op> Shrink(std::vector<Op> ops, int ring, Outcome& outcome) {
    // Steps after the failing one cannot change it, so they are dropped first.
    ops.resize(outcome.step + 1);
    // At most 4000 reruns in all, whatever the length.
    int budget = 4000;
    // The loop ends by the break below or when the budget is spent; 10 ops start with chunks of 5,
    // then 2, then 1.
    for (size_t chunk = std::max<size_t>(ops.size() / 2, 1); chunk >= 1 && budget > 0;) {
        bool removed = false;
        for (size_t start = 0; start < ops.size() && budget > 0;) {
            // The candidate is ops without the steps from start up to start + chunk.
            std::vector<Op> candidate;
            for (size_t i = 0; i < ops.size(); ++i)
                if (i < start || i >= start + chunk) candidate.push_back(ops[i]);
            --budget;
            const Outcome o = Run(candidate, ring);
            // A candidate that still fails is kept, cut after its own failing step, and the same
            // start is tried again on it; outcome then holds this failure, whose problem can
            // differ from the first.
            if (o.failed) {
                candidate.resize(o.step + 1);
                ops = candidate;
                outcome = o;
                removed = true;
            } else {
                start += chunk;
            }
        }
        // A pass that removed something repeats with the same chunk; one that removed nothing
        // halves it, and a pass of single steps that removes nothing ends the search.
        if (!removed) {
            if (chunk == 1) break;
            chunk /= 2;
        }
    }
    return ops;
}

// One op per line, numbered from 1.
std::string Listing(const std::vector<Op>& ops) {
    std::string out;
    for (size_t i = 0; i < ops.size(); ++i)
        out += "  " + std::to_string(i + 1) + ". " + DescribeOp(ops[i]) + "\n";
    return out;
}

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    // Unset or empty falls back; text that is no number gives 0 from strtol.
    if (!text || !*text) return fallback;
    return std::strtol(text, nullptr, 10);
}

// Runs the seeds, shrinks the first failing sequence and reports it.
void RunSeeds(uint64_t firstSeed, long sequences, int steps) {
    long totalSteps = 0;
    for (long s = 0; s < sequences; ++s) {
        // Seeds run consecutively from firstSeed, so any one seed reruns alone as the first seed
        // of a single sequence.
        const uint64_t seed = firstSeed + static_cast<uint64_t>(s);
        const std::vector<Op> ops = RandomSequence(seed, steps);
        // Every third seed runs with a ring of three record buffers.
        const int ring = seed % 3 == 0 ? 3 : 1;
        Outcome outcome = Run(ops, ring);
        // A failing run counts its steps up to and including the failing one.
        totalSteps += static_cast<long>(outcome.failed ? outcome.step + 1 : ops.size());
        if (!outcome.failed) continue;
        // Kept here because Shrink overwrites outcome.
        const size_t originalStep = outcome.step;
        const std::vector<Op> shortest = Shrink(ops, ring, outcome);
        ADD_FAILURE() << "seed " << seed << " (" << ring << " record buffers) fails at step "
                      << originalStep + 1 << " of " << steps
                      << "; shortest sequence that fails (" << shortest.size() << " steps):\n"
                      << Listing(shortest) << "after the last step: " << outcome.problem
                      << "\n(rerun with QUILLMAR_MODEL_SEED=" << seed << " QUILLMAR_MODEL_SEQUENCES=1)";
        // Only the first failing seed is shrunk and reported; later seeds do not run and no
        // summary is printed.
        return;
    }
    // The average is records per step over all runs, 0 when no step ran.
    std::printf("[ model ] %ld sequences, %ld steps; tables of %.1f records on average, %ld at most\n",
                sequences, totalSteps, gFigures.steps ? double(gFigures.records) / gFigures.steps : 0.0,
                gFigures.largest);
}

}  // namespace
