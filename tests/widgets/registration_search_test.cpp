// The search's comparison: case and accents fold away as utf8proc folds them, for
// Windows-1252 and UTF-8 text alike; every word must stand in some field; the handler and
// its stored form answer alike, also after records change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/registration_search.h"

TEST(RegistrationSearch, CaseAndAccentsFoldAwayAlikeForWindows1252AndUtf8) {
    struct Case {
        const char* cp1252;  // a text in Windows-1252
        const char* folded;  // its search fold, UTF-8
    };
    const Case cases[] = {
        {"M\xFCller", "muller"},      {"M\xDCLLER", "muller"},   {"P\xE2querette", "paquerette"},
        {"\xC5" "berg", "aberg"},     {"\xC7" "elik", "celik"},  {"Dupr\xE9", "dupre"},
        {"\x8Atefan", "stefan"},      {"Stra\xDF" "e", "strasse"}, {"\x8C" "uvre", "\xC5\x93uvre"},
        {"\xD8stergaard", "\xC3\xB8stergaard"},  // Ø is no O with a mark: it stays a letter of its own
        {"\xB5", "\xCE\xBC"},         {"a@B.example", "a@b.example"}, {"K-ABC 12", "k-abc 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp1252);
        EXPECT_EQ(SearchFold(c.cp1252), c.folded);
        EXPECT_EQ(SearchFold(Cp1252ToUtf8(c.cp1252), cpUtf8), c.folded);
    }
    // UTF-8 beyond the code page folds the same way; a byte that is not UTF-8 stays.
    EXPECT_EQ(SearchFold("\xC5\x98" "eho\xC5\x99", cpUtf8), "rehor");  // Řehoř
    EXPECT_EQ(SearchFold("a\xFF" "b", cpUtf8), "a\xFF" "b");
}

TEST(RegistrationSearch, ATextIsItsWordsWithoutTheSpacesAroundThem) {
    TRegistrationSearch search;
    search.SetText("  Anna   HANSEN ");
    EXPECT_EQ(search.Text(), "Anna HANSEN");
    EXPECT_EQ(search.Words(), (std::vector<std::string>{"hansen", "anna"}));
    search.SetText(" \t ");
    EXPECT_FALSE(search.Active());
    EXPECT_EQ(TRegistrationSearch::Normalized(" a  b "), "a b");
}

TEST(RegistrationSearch, TheStoredFormAnswersAsTheHandlerAndEveryWordMustStandInSomeField) {
    TComponent owner{nullptr};
    auto* table = new TdxMemData(&owner);
    std::vector<TField*> fields;
    for (const char* name : {"FirstName", "Surname", "EmailAddress"}) {
        auto* field = new TStringField(&owner);
        field->SetFieldName(name);
        field->SetSize(30);
        field->SetDataSet(table);
        fields.push_back(field);
    }
    table->Open();
    const std::vector<std::vector<const char*>> rows = {
        {"Anna", "Hansen", "anna@example.com"}, {"Hans", "M\xFCller", "mu@example.com"},
        {"Anna", "Berg", "ab@example.org"},    {"", "P\xE2querette", ""},
        {"Jens", "Hansen", "jh@example.dk"}};
    for (const auto& row : rows) {
        table->Append();
        for (size_t f = 0; f < row.size(); ++f)
            if (*row[f]) fields[f]->SetAsString(row[f]);
        table->Post();
    }
    const auto visible = [&] {
        std::vector<std::string> out;
        for (table->First(); !table->Eof(); table->Next()) out.push_back(fields[0]->AsString() + " " + fields[1]->AsString());
        return out;
    };
    struct Case {
        const char* text;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"anna hansen", {"Anna Hansen"}},
        {"hansen anna", {"Anna Hansen"}},
        {"  ANNA  ", {"Anna Hansen", "Anna Berg"}},
        {"muller", {"Hans M\xFCller"}},
        {"paquer", {" P\xE2querette"}},
        {"hans", {"Anna Hansen", "Hans M\xFCller", "Jens Hansen"}},
        {"hans example.dk", {"Jens Hansen"}},
        // A word does not run from one field into the next.
        {"annahansen", {}},
        {"berg nobody", {}},
    };
    for (bool stored : {false, true}) {
        TRegistrationSearch search;
        search.SetFields(fields);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (stored ? " (stored)" : " (handler)"));
            table->SetOnFilterRecord(nullptr);
            search.SetText(c.text);
            if (stored) table->SetOnFilterRecord(search.Handler(), search.StoredFilter());
            else table->SetOnFilterRecord(search.Handler());
            EXPECT_EQ(visible(), c.shown);
        }
        // A changed record is folded afresh once its key is forgotten.
        table->SetOnFilterRecord(nullptr);
        table->First();
        table->Edit();
        fields[1]->SetAsString("Sj\xF6" "berg");
        table->Post();
        search.Forget(table->GetBookmark().AsInt());
        search.SetText("sjoberg");
        if (stored) table->SetOnFilterRecord(search.Handler(), search.StoredFilter());
        else table->SetOnFilterRecord(search.Handler());
        EXPECT_EQ(visible(), (std::vector<std::string>{"Anna Sj\xF6" "berg"}));
        table->SetOnFilterRecord(nullptr);
        table->First();
        table->Edit();
        fields[1]->SetAsString("Hansen");
        table->Post();
        search.Forget(table->GetBookmark().AsInt());
    }
}
