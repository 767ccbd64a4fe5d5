// The record store's packed values: every form of value reads back as it was given, the
// values that many records share are kept once, and rewritten records leave no more
// garbage behind than the compaction allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "memdata/recordstore.h"

namespace {

// One value as a caller hands it over: its data size bytes and its has-value byte.
struct Value {
    const char* name;
    int dataSize;
    bool isText;
    uint8_t hasValue;
    std::string bytes;  // the first bytes of the data; the rest are zeros
    int storedLength;   // what the store keeps of it
};

std::vector<uint8_t> DataOf(const Value& v) {
    std::vector<uint8_t> data(static_cast<size_t>(v.dataSize), 0);
    std::memcpy(data.data(), v.bytes.data(), std::min(v.bytes.size(), data.size()));
    return data;
}

const std::string kInt7("\x07\x00\x00\x00", 4);

const std::vector<Value> kForms = {
    {"an empty text", 21, true, 1, "", 0},
    {"a short text", 21, true, 1, "abc", 4},
    {"the longest short form", 200, true, 1, std::string(118, 's'), 119},
    {"one byte past it", 200, true, 1, std::string(119, 'l'), 120},
    {"a long text", 300, true, 1, std::string(255, 'x'), 256},
    {"a text filling its size without a zero byte", 5, true, 1, "abcde", 5},
    {"bytes after a text's zero byte are dropped", 10, true, 1, std::string("ab\0zz", 5), 3},
    {"an integer", 4, false, 1, kInt7, 4},
    {"an integer zero", 4, false, 1, "", 0},
    {"data without a value", 4, false, 0, "zzz", 4},
    {"no value", 8, false, 0, "", 0},
    {"a has-value byte other than 0 and 1", 4, true, 5, "q", 2},
    {"the same with a long value", 200, true, 7, std::string(150, 'w'), 151},
};

class Forms {
public:
    Forms() {
        for (const Value& v : kForms) FData.push_back(DataOf(v));
    }
    std::vector<TdxValueSource> Sources() const {
        std::vector<TdxValueSource> sources;
        for (size_t c = 0; c < kForms.size(); ++c)
            sources.push_back({FData[c].data(), kForms[c].dataSize, kForms[c].hasValue, kForms[c].isText});
        return sources;
    }
    void ExpectRecord(const TdxRecordStore& store, int position, const std::string& context) const {
        for (size_t c = 0; c < kForms.size(); ++c) {
            const Value& v = kForms[c];
            const TdxStoredValue cell = store.Value(position, static_cast<int>(c));
            EXPECT_EQ(cell.HasValue(), v.hasValue) << v.name << ", " << context;
            EXPECT_EQ(cell.StoredLength(), v.storedLength) << v.name << ", " << context;
            std::vector<uint8_t> read(static_cast<size_t>(v.dataSize), 0xCC);
            cell.CopyTo(read.data(), v.dataSize);
            std::vector<uint8_t> expected = FData[c];
            // What follows a text's zero byte reads back as zeros.
            if (v.isText && v.storedLength < v.dataSize)
                std::fill(expected.begin() + std::max(v.storedLength, 0), expected.end(), 0);
            EXPECT_EQ(read, expected) << v.name << ", " << context;
        }
    }

private:
    std::vector<std::vector<uint8_t>> FData;
};

TEST(PackedRecords, EveryFormOfValueReadsBackAsItWasGiven) {
    const Forms forms;
    TdxRecordStore store;
    store.Reset(static_cast<int>(kForms.size()), false);
    // Six copies: from the third on the repeated values come from the columns' dictionaries.
    for (int i = 0; i < 6; ++i) store.Insert(store.Count(), forms.Sources().data(), i + 1);
    store.CheckInvariants();
    for (int p = 0; p < store.Count(); ++p) forms.ExpectRecord(store, p, "copy " + std::to_string(p));

    // A record written anew from its own values, and read whole, is the same again.
    for (int p = 0; p < store.Count(); ++p) {
        std::vector<TdxValueSource> own;
        store.Values(p).SourcesInto(own);
        store.Rewrite(p, own.data());
    }
    store.CheckInvariants();
    for (int p = 0; p < store.Count(); ++p) forms.ExpectRecord(store, p, "rewritten copy " + std::to_string(p));
}

TEST(PackedRecords, TheHasValueByteAndAColumnChangeAloneAndRecordsLetGoOfTheirValues) {
    const Forms forms;
    TdxRecordStore store;
    const int columns = static_cast<int>(kForms.size());
    store.Reset(columns, true);
    for (int i = 0; i < 5; ++i) store.Insert(0, forms.Sources().data(), i + 1);

    for (int c = 0; c < columns; ++c) {
        const TdxStoredValue before = store.Value(4, c);
        const std::vector<uint8_t> bytes(before.Data(), before.Data() + before.StoredLength());
        store.SetHasValue(4, c, 0);
        const TdxStoredValue after = store.Value(4, c);
        EXPECT_EQ(after.HasValue(), 0) << kForms[static_cast<size_t>(c)].name;
        EXPECT_EQ(std::vector<uint8_t>(after.Data(), after.Data() + after.StoredLength()), bytes)
            << kForms[static_cast<size_t>(c)].name;
    }
    forms.ExpectRecord(store, 3, "the record beside it");

    store.ClearColumn(4);  // the long text
    for (int p = 0; p < store.Count(); ++p) {
        EXPECT_EQ(store.Value(p, 4).HasValue(), 0);
        EXPECT_EQ(store.Value(p, 4).StoredLength(), 0);
        EXPECT_EQ(store.Value(p, 5).StoredLength(), 5);  // its neighbours keep theirs
        EXPECT_EQ(store.Value(p, 3).StoredLength(), 120);
    }
    store.CheckInvariants();

    while (store.Count() > 0) store.Erase(store.Count() / 2);
    store.CheckInvariants();
    EXPECT_EQ(store.LiveBytes(), 0u);
    // At most the page being filled is left, and nothing is referred to any more.
    EXPECT_LE(store.GarbageBytes(), TdxRecordHeap::kPageSize);
}

TEST(PackedRecords, ValuesThatManyRecordsShareAreKeptOnce) {
    const char* const products[] = {"Inkwell Writer 5", "Ledgerline Pro 12", "PixelForge Professional 3",
                                    "Harbor Backup Server 7"};
    TdxRecordStore store;
    store.Reset(2, false);
    constexpr int kRecords = 20000;
    uint64_t mailBytes = 0;
    for (int i = 0; i < kRecords; ++i) {
        char product[26] = {}, mail[40] = {};
        std::strcpy(product, products[i % 4]);
        std::snprintf(mail, sizeof mail, "customer%d@example.com", i);
        mailBytes += std::strlen(mail) + 1;
        const TdxValueSource sources[] = {{reinterpret_cast<const uint8_t*>(product), 26, 1, true},
                                         {reinterpret_cast<const uint8_t*>(mail), 40, 1, true}};
        store.Insert(store.Count(), sources, i + 1);
    }
    for (int i = 0; i < kRecords; i += 997) {
        EXPECT_STREQ(reinterpret_cast<const char*>(store.Value(i, 0).Data()), products[i % 4]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(store.Value(i, 1).Data())),
                  "customer" + std::to_string(i) + "@example.com");
    }
    // A product costs a record two bytes; each address its bytes and one. The first two
    // sightings of each product stayed in their records.
    EXPECT_LE(store.LiveBytes(), kRecords * 2 + mailBytes + kRecords + 8 * 27);
}

TEST(PackedRecords, RewritingRecordsOverAndOverKeepsTheirGarbageBounded) {
    // Records of about a kilobyte, rewritten with texts from a pool and fresh ones, erased
    // and inserted anew, against a plain model.
    constexpr int kTextSize = 1000;
    TdxRecordStore store;
    store.Reset(2, false);
    std::vector<std::string> model;
    uint64_t state = 12345;
    const auto next = [&](uint32_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((state >> 33) % bound);
    };
    const auto textFor = [&](uint32_t seed) {
        // A third from a pool of eight, the rest unique.
        const uint32_t which = next(3) == 0 ? next(8) : seed;
        return std::string(500 + which % 400, static_cast<char>('a' + which % 26)) + std::to_string(which);
    };
    const auto write = [&](int position, const std::string& text, bool insert, int32_t id) {
        std::vector<uint8_t> bytes(kTextSize, 0);
        std::memcpy(bytes.data(), text.data(), text.size());
        const int32_t number = static_cast<int32_t>(text.size());
        const TdxValueSource sources[] = {{bytes.data(), kTextSize, 1, true},
                                         {reinterpret_cast<const uint8_t*>(&number), 4, 1, false}};
        if (insert)
            store.Insert(position, sources, id);
        else
            store.Rewrite(position, sources);
    };
    int32_t lastId = 0;
    for (int i = 0; i < 3000; ++i) {
        model.push_back(textFor(static_cast<uint32_t>(i)));
        write(i, model.back(), true, ++lastId);
    }
    for (int step = 0; step < 40000; ++step) {
        const int p = static_cast<int>(next(static_cast<uint32_t>(model.size())));
        const uint32_t roll = next(10);
        if (roll == 0) {
            store.Erase(p);
            model.erase(model.begin() + p);
        } else if (roll == 1) {
            model.insert(model.begin() + p, textFor(static_cast<uint32_t>(100000 + step)));
            write(p, model[static_cast<size_t>(p)], true, ++lastId);
        } else {
            model[static_cast<size_t>(p)] = textFor(static_cast<uint32_t>(200000 + step));
            write(p, model[static_cast<size_t>(p)], false, 0);
        }
        // The rewrites make some 30 MB of garbage in all; the store holds a few at most.
        ASSERT_LE(store.GarbageBytes(), 2 * store.LiveBytes() + (2u << 20)) << "step " << step;
        if (step % 5000 == 0 || step == 39999) {
            store.CheckInvariants();
            ASSERT_EQ(store.Count(), static_cast<int>(model.size()));
            for (size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(reinterpret_cast<const char*>(store.Value(static_cast<int>(i), 0).Data()), model[i])
                    << "step " << step << ", position " << i;
                int32_t number = 0;
                store.Value(static_cast<int>(i), 1).CopyTo(reinterpret_cast<uint8_t*>(&number), 4);
                ASSERT_EQ(number, static_cast<int32_t>(model[i].size()));
            }
        }
    }
}

}  // namespace
