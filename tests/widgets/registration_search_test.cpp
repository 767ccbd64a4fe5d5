// The search's comparison: Windows-1252 letters of either case match, accents do not fold
// away, and no other byte is changed; the handler and its stored form answer alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/registration_search.h"

TEST(RegistrationSearch, LettersOfEitherCaseMatchAndEverythingElseMatchesOnlyItself) {
    struct Case {
        const char* text;
        const char* part;  // as typed; folded before the comparison
        bool held;
    };
    const Case cases[] = {
        {"M\xDCLLER", "m\xFC", true},    {"m\xFCller", "\xDCL", true},  {"\x8Atefan", "\x9A", true},
        {"\x8C" "uvre", "\x9C", true},   {"\x8E" "ak", "\x9E", true},   {"\x9F", "\xFF", true},
        {"Dupr\xE9", "dupre", false},    {"DUPR\xC9", "\xE9", true},    {"\xD7", "\xF7", false},
        {"Stra\xDF" "e", "SS", false},   {"a@b", "@B", true},           {"abc", "", true},
        {"", "a", false},                {"ab", "abc", false},          {"xxab", "AB", true},
        {"[\\]", "{|}", false},          {"\xB5", "\xB5", true},        {"aaab", "aab", true},
    };
    for (const Case& c : cases) {
        std::string folded = c.part;
        for (char& ch : folded) ch = static_cast<char>(FoldCp1252(static_cast<unsigned char>(ch)));
        EXPECT_EQ(ContainsFolded(c.text, folded), c.held) << c.text << " / " << c.part;
    }
}

TEST(RegistrationSearch, TheStoredFormAnswersAsTheHandlerWhileATextIsTypedAndNarrowed) {
    TComponent owner{nullptr};
    auto* table = new TdxMemData(&owner);
    std::vector<TField*> fields;
    for (const char* name : {"Surname", "EmailAddress"}) {
        auto* field = new TStringField(&owner);
        field->SetFieldName(name);
        field->SetSize(30);
        field->SetDataSet(table);
        fields.push_back(field);
    }
    table->Open();
    const std::pair<const char*, const char*> rows[] = {
        {"M\xFCller", "mu@example.com"}, {"Marsh", "m@example.org"}, {"", "MARTA@example.com"},
        {"Dupr\xE9", "dupre@example.fr"}, {"Amar", ""}};
    for (const auto& [surname, mail] : rows) {
        table->Append();
        if (*surname) fields[0]->SetAsString(surname);
        if (*mail) fields[1]->SetAsString(mail);
        table->Post();
    }
    const auto visible = [&] {
        std::vector<std::string> out;
        for (table->First(); !table->Eof(); table->Next()) out.push_back(fields[0]->AsString() + "/" + fields[1]->AsString());
        return out;
    };
    // The same typing, once through the handler alone and once with the stored form.
    std::vector<std::vector<std::string>> byHandler, byStored;
    for (bool stored : {false, true}) {
        TRegistrationSearch search;
        search.SetFields(fields);
        for (const char* text : {"m", "ma", "mar", "mart", "ar", "\xDC", "dupre", "DUPR\xC9"}) {
            const bool wasActive = search.Active();
            table->SetOnFilterRecord(nullptr);
            search.SetText(text);
            if (wasActive) search.BeginNarrowing();
            if (stored)
                table->SetOnFilterRecord(search.Handler(), search.StoredFilter());
            else
                table->SetOnFilterRecord(search.Handler());
            search.EndNarrowing();
            (stored ? byStored : byHandler).push_back(visible());
        }
    }
    EXPECT_EQ(byHandler, byStored);
    EXPECT_EQ(byStored[2], (std::vector<std::string>{"Marsh/m@example.org", "/MARTA@example.com", "Amar/"}));
}
