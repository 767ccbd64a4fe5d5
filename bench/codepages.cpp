/*
 * Builds the UTF-8 registrations and their data file for the code-page figures, and gives each
 * side its name and data file. GenerateUtf8Registrations starts from the generator's records,
 * converts every value to UTF-8, then uses its own Random to put names from one of the scripts
 * into about one record in five. EnsureUtf8RegistrationFile writes those records once per count,
 * and SideFile picks between that file and the generator's Windows-1252 file.
 */
#include "bench/codepages.h"

#include <filesystem>

#include "base/ansistring.h"

namespace bench {

namespace {

// Names as they are written in each script; surnames also come in two syllables, so that
// the other scripts have a long tail of rarer names, as the Latin ones do.
struct Script {
    // A composed surname is one head followed by one tail; a tail list holding only an empty
    // string makes such a surname a head alone.
    std::vector<const char*> FirstNames, Surnames, SurnameHeads, SurnameTails;
};

const std::vector<Script>& Scripts() {
    static const std::vector<Script> scripts = {
        {{"Αλέξης", "Γιώργος", "Μαρία", "Ελένη", "Νίκος", "Δημήτρης", "Κατερίνα", "Σοφία", "Ιωάννης", "Άννα"},
         {"Παπαδόπουλος", "Οικονόμου", "Γεωργίου", "Νικολάου", "Αθανασίου", "Βασιλείου", "Καραγιάννης"},
         {"Παπα", "Κωνσταντ", "Χριστο", "Δημητρ", "Σταυρ", "Λαμπρ"},
         {"όπουλος", "ίδης", "άκης", "άτος", "ίου", "έας"}},
        {{"Алексей", "Дмитрий", "Ольга", "Наталья", "Сергей", "Анна", "Иван", "Екатерина", "Юлия", "Михаил"},
         {"Иванов", "Смирнов", "Кузнецов", "Попова", "Соколов", "Лебедева", "Новиков", "Шевченко", "Коваленко"},
         {"Петр", "Федор", "Волк", "Бел", "Черн", "Мороз", "Зайц", "Орл"},
         {"ов", "ова", "ин", "ина", "енко", "ский", "ская", "ук"}},
        {{"Łukasz", "Małgorzata", "Wojciech", "Agnieszka", "Paweł", "Zofia", "Michał", "Grażyna"},
         {"Wiśniewski", "Wójcik", "Kamiński", "Zieliński", "Szymański", "Woźniak", "Dąbrowski", "Kozłowska"},
         {"Brzęcz", "Łęcz", "Ścib", "Żół", "Grąb"},
         {"yński", "owska", "ak", "ewicz", "ik"}},
        {{"Jiří", "Tomáš", "Lukáš", "Petra", "Kateřina", "Michaela", "Ondřej", "Věra"},
         {"Dvořák", "Černý", "Procházková", "Kučera", "Veselý", "Horák", "Němec", "Růžička", "Šťastný"},
         {"Hruš", "Kře", "Stři", "Ďur", "Měř"},
         {"ovský", "íček", "ánek", "ová", "ěl"}},
        {{"Çağlar", "Ayşe", "Gülşen", "Ömer", "Şükrü", "Ebru", "İlker", "Özge"},
         {"Yılmaz", "Şahin", "Doğan", "Aydın", "Özdemir", "Arslan", "Kılıç", "Koç", "Çetin"},
         {"Karaağaç", "Gök", "Ağa", "Şen", "Kuş"},
         {"oğlu", "çı", "er", "ıl", "göz"}},
        {{"伟", "芳", "娜", "敏", "静", "强", "磊", "洋", "艳", "勇", "军", "杰"},
         {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭"},
         {"欧阳", "司马", "上官", "诸葛"},
         {""}},
        {{"ひろし", "さくら", "健太", "美咲", "翔太", "陽菜", "大輔", "結衣"},
         {"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村", "小林"},
         {"山", "田", "中", "小", "高", "石"},
         {"川", "口", "村", "野", "橋", "井"}},
        {{"민준", "서연", "지훈", "하은", "도윤", "수빈"},
         {"김", "이", "박", "최", "정", "강", "조", "윤"},
         {"남궁", "황보", "선우"},
         {""}},
    };
    return scripts;
}

}  // namespace

std::vector<Registration> GenerateUtf8Registrations(size_t count) {
    std::vector<Registration> records = GenerateRegistrations(count);
    // A sequence of its own, so that the Windows-1252 records stay the generator's.
    Random random(0x5C417);
    const std::vector<Script>& scripts = Scripts();
    // Draws one entry by a random index below the list's size.
    const auto pick = [&random](const std::vector<const char*>& list) {
        return std::string(list[random.Below(static_cast<uint32_t>(list.size()))]);
    };
    for (Registration& r : records) {
        // Every value is converted before the draw below, so records that keep their Latin names
        // are still UTF-8.
        for (std::string& value : r.Values) value = Cp1252ToUtf8(value);
        // About 200 in 1000 records go on to get names from another script; the rest keep the
        // generator's names.
        if (!random.PerMille(200)) continue;
        // The script is drawn per record, so one record's first name and surname always come from
        // the same script.
        const Script& script = scripts[random.Below(static_cast<uint32_t>(scripts.size()))];
        r.Values[kFirstName] = pick(script.FirstNames);
        // About 600 in 1000 of those records take a whole surname; the rest join a head and a
        // tail, for example "Παπα" and "όπουλος".
        r.Values[kSurname] = random.PerMille(600) ? pick(script.Surnames)
                                                  : pick(script.SurnameHeads) + pick(script.SurnameTails);
    }
    return records;
}

std::string EnsureUtf8RegistrationFile(const std::string& directory, size_t count) {
    std::filesystem::create_directories(directory);
    const std::string path = directory + "/registrations-utf8-" + std::to_string(count) + ".dat";
    // A file already there is reused as it is; only the count is in its name.
    if (!std::filesystem::exists(path)) {
        const std::string temp = path + ".part";
        // Writing to a ".part" file and renaming it afterwards means a write cut short leaves
        // nothing at the path, so the next run writes the file again.
        WriteFile(temp, "\xEF\xBB\xBF" + RegistrationFileText(GenerateUtf8Registrations(count), false));
        std::filesystem::rename(temp, path);
    }
    return path;
}

const char* SideId(Side side) {
    switch (side) {
        case Side::Cp1252: return "cp1252";
        case Side::Utf8: return "utf8";
        case Side::Utf8File: return "utf8file";
    }
    // Reached only for a value outside the three sides.
    return "?";
}

std::string SideFile(const std::string& directory, size_t count, Side side) {
    // Both the Windows-1252 and the UTF-8 table read the generator's file; only the third side
    // reads the UTF-8 file.
    return side == Side::Utf8File ? EnsureUtf8RegistrationFile(directory, count)
                                  : EnsureRegistrationFile(directory, count, false);
}

}  // namespace bench
